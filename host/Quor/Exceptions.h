#pragma once

#include <exception>

#include "HostAPI.h"

namespace Quor {

class HOST_API Exception : public std::exception {
 public:
  Exception() = default;
  ~Exception() override;
  const char* what() const noexcept override;
};

// A null interface reference was used.
class HOST_API NullInterfaceException : public Exception {
 public:
  ~NullInterfaceException() override;
  const char* what() const noexcept override;
};

// No object could be made or found for a requested interface or class.
class HOST_API InterfaceNotFoundException : public Exception {
 public:
  ~InterfaceNotFoundException() override;
  const char* what() const noexcept override;
};

}  // namespace Quor
