// Shared modules stay loaded until the program ends: objects made by their code may outlive
// any caller, and unloading would leave those pointing at unmapped code.
#include <dlfcn.h>

#include "platform/platform.h"

namespace lm::platform {

Result<void*> load_module_function(const std::string& path, const char* name) {
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle) {
    const char* why = ::dlerror();
    return fail(ErrorKind::Io, why ? why : path);
  }
  ::dlerror();
  void* function = ::dlsym(handle, name);
  if (!function) {
    const char* why = ::dlerror();
    return fail(ErrorKind::Io, why ? why : std::string(name));
  }
  return function;
}

}  // namespace lm::platform
