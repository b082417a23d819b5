/*
 * Takes the failure's dynamic type from run-time type information and demangles it where the C++
 * ABI header exists, else gives the raw name.
 */
#include "apps/pos/shared/format/pos_error_kind.h"

#include <cstdlib>
#include <memory>
#include <typeinfo>

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#endif

namespace pos {

QString posErrorKind(const std::exception& error) {
  const char* name = typeid(error).name();
#if __has_include(<cxxabi.h>)
  int status = 0;
  // The demangler allocates with malloc, so free must release it.
  const std::unique_ptr<char, decltype(&std::free)> readable(
      abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
  if (status == 0 && readable) return QString::fromLatin1(readable.get());
#endif
  return QString::fromLatin1(name);
}

}  // namespace pos
