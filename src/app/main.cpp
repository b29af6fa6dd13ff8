#include "app/modes.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  lm::platform::harden_process();  // before anything loads a library or starts a child
  lm::platform::use_utf8_console();
  return lm::program_main(lm::platform::program_arguments(argc, argv));
}
