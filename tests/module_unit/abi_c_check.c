/* The ABI headers and the module's private contract compiled alone as C
 * (-std=c11 -Wall -Wextra -pedantic -Werror), with their layout checks. */
#include "c4d_abi_check.h"
#include "c4d_entry.h"
#include "c4d_os.h"
#include "c4d_plugin.h"
#include "c4d_types.h"
#include "velorix_private.h"
#include "velorix_private_check.h"

int main(void) {
  VxHostBinding binding = {0};
  VxShaderCallbacks callbacks = {0};
  binding.size = (uint32_t)sizeof binding;
  callbacks.size = (uint32_t)sizeof callbacks;
  return (binding.size == 104u && callbacks.size == 80u) ? 0 : 1;
}
