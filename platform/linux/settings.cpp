// SPDX-License-Identifier: MIT
// Settings of the library: environment variables, read so that a set-user-id or
// set-group-id host sees none of them.
#include <stdlib.h>

#include "platform.h"

namespace oobe_platform {

const char* setting(const char* name) {
    if (!name) return nullptr;
    return secure_getenv(name);
}

}  // namespace oobe_platform
