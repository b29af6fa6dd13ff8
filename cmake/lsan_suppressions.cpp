// Compiled into every executable of a sanitizer build. Debian 12's fontconfig (2.14) leaves a
// few hundred bytes of its configuration parse unreachable, once per process, whoever asks it
// for a font; nothing outside the library can free them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
// Quiet about it: the list of suppressions used would end every such process's error output.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
