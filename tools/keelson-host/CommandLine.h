// The program's arguments as UTF-8 text on every platform. On Windows the
// char** of main holds the arguments in the ANSI code page, where every
// character outside it is already lost ("?"): they are taken again from the
// UTF-16 command line. Elsewhere argv is used as it is (a POSIX name is
// bytes).
#pragma once

#include <string>
#include <vector>

namespace keelsonhost {

class CommandLine {
 public:
  CommandLine(int argc, char** argv);

  // argc and argv for a parser, pointing into this object.
  int Count() const { return static_cast<int>(mPointers.size()) - 1; }
  char** Values() { return mPointers.data(); }

 private:
  std::vector<std::string> mArguments;
  std::vector<char*> mPointers;  // one per argument, then null
};

}  // namespace keelsonhost
