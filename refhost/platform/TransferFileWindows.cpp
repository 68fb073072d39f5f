/*
 * Holds one Win32 file handle per object and closes it with the object, which also deletes the
 * file once no other handle is open. Both directions give the offset with each call and loop until
 * the whole size has moved, so the handle's current position does not matter. ChildWrite() works
 * on the bare handle value, without a TransferFile.
 */
#include "TransferFile.h"

#if defined(_WIN32)

#include <windows.h>

#include <algorithm>
#include <new>

namespace refhost {

std::unique_ptr<TransferFile> TransferFile::Create(std::string& outError) {
  wchar_t folder[MAX_PATH + 1];
  wchar_t name[MAX_PATH + 1];
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, folder);
  // A result above MAX_PATH is the size the buffer would have needed, not a path.
  // GetTempFileNameW, given 0, also creates an empty file to claim the name; that is why
  // CREATE_ALWAYS follows, and why a failed open deletes the name.
  if (length == 0 || length > MAX_PATH || ::GetTempFileNameW(folder, L"kct", 0, name) == 0) {
    outError = "cannot make a temporary file (error " + std::to_string(::GetLastError()) + ")";
    return nullptr;
  }
  const HANDLE file =
      ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    outError = "cannot make a temporary file (error " + std::to_string(::GetLastError()) + ")";
    ::DeleteFileW(name);
    return nullptr;
  }
  return std::unique_ptr<TransferFile>(new TransferFile(reinterpret_cast<intptr_t>(file)));
}

TransferFile::~TransferFile() { ::CloseHandle(reinterpret_cast<HANDLE>(mHandle)); }

bool TransferFile::Read(uint64_t inSize, std::string& outData, std::string& outError) const {
  const HANDLE file = reinterpret_cast<HANDLE>(mHandle);
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file, &size) || static_cast<uint64_t>(size.QuadPart) < inSize) {
    outError = "the plug-in host process handed back less than it said";
    return false;
  }
  try {
    outData.clear();
    outData.resize(static_cast<size_t>(inSize));
  } catch (const std::bad_alloc&) {
    outError = "no memory for the opened project";
    return false;
  }
  uint64_t done = 0;
  while (done < inSize) {
    OVERLAPPED at{};
    // The offset goes in two halves: at 5 GiB, Offset is 0x40000000 and OffsetHigh is 1. The
    // handle was not opened for overlapped use, so the call still waits.
    at.Offset = static_cast<DWORD>(done);
    at.OffsetHigh = static_cast<DWORD>(done >> 32);
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<uint64_t>(inSize - done, 1u << 30));
    // Success with zero bytes must end the loop too, or it would never advance.
    if (!::ReadFile(file, &outData[done], chunk, &n, &at) || n == 0) {
      outError = "cannot read the opened project back (error " + std::to_string(::GetLastError()) + ")";
      return false;
    }
    done += n;
  }
  return true;
}

bool TransferFile::ChildWrite(intptr_t inHandle, const char* inBytes, uint64_t inSize) {
  const HANDLE file = reinterpret_cast<HANDLE>(inHandle);
  size_t done = 0;
  while (done < inSize) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(done);
    // Widened first, because shifting a 32-bit size_t by 32 is undefined.
    at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(done) >> 32);
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(inSize - done, 1u << 30));
    if (!::WriteFile(file, inBytes + done, chunk, &n, &at) || n == 0) return false;
    done += n;
  }
  return true;
}

}  // namespace refhost

#endif
