// uname(2).
#include "platform/system_info.h"

#include <sys/utsname.h>

namespace kiv {

bool os_system_name(SystemName* out) {
  struct utsname u;
  // On failure *out stays unchanged; the node name is never copied.
  if (uname(&u) != 0) return false;
  *out = {u.sysname, u.release, u.version, u.machine};
  return true;
}

}  // namespace kiv
