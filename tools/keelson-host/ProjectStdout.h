// Where keelson-host writes a converted project that goes to standard
// output: a duplicate of standard output taken when the program starts,
// before any plug-in code runs, in binary mode on Windows. A plug-in that
// redirects standard output (freopen, dup2) or sets it to text mode
// (_setmode) during its conversion changes neither where the project goes
// nor its bytes.
#pragma once

#include <string>

namespace keelsonhost {

class ProjectStdout {
 public:
  // Takes the duplicate; once, at the start.
  static void Keep();
  // Writes all of inBytes; false when they could not all be written.
  static bool Write(const std::string& inBytes);
};

}  // namespace keelsonhost
