/*
 * Gives the three exception types fixed what() texts. Each is a string literal, so reading it
 * allocates nothing and the pointer stays valid after the exception object is gone.
 */
#include "Quor/Exceptions.h"

namespace Quor {

Exception::~Exception() = default;
const char* Exception::what() const noexcept { return "Quor exception"; }

NullInterfaceException::~NullInterfaceException() = default;
const char* NullInterfaceException::what() const noexcept { return "A NULL interface pointer has been dereferenced."; }

InterfaceNotFoundException::~InterfaceNotFoundException() = default;
const char* InterfaceNotFoundException::what() const noexcept {
  return "The requested interface has not been registered.";
}

}  // namespace Quor
