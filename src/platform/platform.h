#pragma once
// The operating-system facilities the system uses outside child processes. One interface,
// one implementation per OS (posix/ on Linux). Nothing outside src/platform/ knows which.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace lm::platform {

// The OS error text for an errno-style code.
std::string error_text(int code);

// The program's arguments in UTF-8, the program itself first. On Windows they come from the
// UTF-16 command line, since argv there is in the ANSI code page and loses other characters.
std::vector<std::string> program_arguments(int argc, char** argv);
// Makes a console the program writes to show its UTF-8 text as such (Windows consoles default
// to the local code page); nothing to do on Linux.
void use_utf8_console();
// The process settings that must come first, before any library is loaded or child started.
// Windows: libraries load from the system folder only (never from the program's folder or the
// working folder, where someone may have put a DLL of the same name), and a crash shows no
// dialog, in this process or in the children that inherit the error mode (ffmpeg crashing on
// a picture fails its clip instead of waiting for a click). Nothing on Linux.
void harden_process();

// Logical processors this process may run on; 0 when unknown.
unsigned cpu_count();

// Full path of the running executable, when it can be determined.
std::optional<std::string> executable_path();
// The platform's executable suffix ("" on Linux, ".exe" on Windows).
std::string executable_suffix();
// The first bytes of this platform's programs: the ELF magic 7F 45 4C 46 on Linux, "MZ" on
// Windows.
std::string program_magic();
// Separator of the PATH variable.
char path_list_separator();
// True when two paths name the same candidate folder (case-insensitive on Windows).
bool same_path_text(const std::string& a, const std::string& b);
// A regular file (links followed) that this user may run; on Windows any regular file.
bool is_runnable_file(const std::string& path);

// True when no other user can change the file or folder at path: it and every folder on the
// way (links included, then the place they lead to) exist, belong to this user or the
// administrator, and give no write access to group or others, except that a folder on the way
// with the sticky bit (such as /tmp) may be shared. A relative path counts from the working
// folder.
bool safe_from_other_users(const std::string& path);
// safe_from_other_users for a program about to be run, and on Windows more: nobody else may
// add files or folders to the folder holding it, since the loader looks there first for the
// DLLs a program loads by name (ffmpeg's hardware check asks for GPU runtimes that way).
bool safe_to_run(const std::string& path);

// An environment variable as raw bytes; nothing when unset.
std::optional<std::string> env(const char* name);

// Creates the folder with its missing parents, the new ones private to the user (mode 0700 on
// Linux); succeeds when it already is a folder. The error is the system's text, or
// "文件夹不安全（是链接、属于其他用户或其他用户可写）：" + path when the folder itself is a link,
// belongs to another user or gives write access to group or others.
Status make_private_dirs(const std::string& path);

// The data folder when APPDATA is unusable (Linux: XDG rules), with its creation rules applied.
std::string fallback_data_dir();
// The folder for what belongs to this machine alone when LOCALAPPDATA is unusable: on Windows
// "Lumerra" in the shell's local application data (FOLDERID_LocalAppData), created private;
// nothing on Linux, where the data folder never travels with the user.
std::optional<std::string> fallback_local_dir();

// The registry value "ffmpeg" (Windows: HKCU\SOFTWARE\norvanesoft; Linux: a small JSON store).
// Raw value as stored, before cleaning; nothing when absent or unreadable.
std::optional<std::string> read_tool_folder_value();
Status write_tool_folder_value(const std::string& folder);

// Whether this user may create files in the folder (or write the file), by its access rights.
bool writable_by_user(const std::string& path);

// Removes a file (a link itself, never its target); the error is the system's text.
Status remove_file(const std::string& path);

// A hard link at `to` naming `from`; the error is the system's text.
Status hard_link(const std::string& from, const std::string& to);

// A program of the system by its place below the system's program folder, never looked up on
// PATH (where a relative or planted entry could come first): on Windows the folder of
// GetSystemDirectoryW ("C:\\Windows\\System32"), on Linux /usr/bin.
std::string system_program(const std::string& relative);

// How this system lists display adapters: the shell's queries (PowerShell, then wmic) or the
// PCI listing (lspci, then /sys/class/drm).
enum class AdapterQuery { WindowsShell, LinuxPci };
AdapterQuery adapter_query();

// Strict decoding of the local Chinese code page (GB18030 on Linux); nothing when invalid.
std::optional<std::string> decode_local_codepage(std::string_view bytes);
// Strict decoding of the whole of GB18030 (four-byte sequences included), the encoding of
// text files that Chinese editors save; nothing when invalid.
std::optional<std::string> decode_gb18030(std::string_view bytes);

// Starts a program detached from this one (own session, /dev/null streams, survives us).
Status launch_detached(const std::string& program, const std::vector<std::string>& args);

// Loads a shared module for the rest of the program's life (never unloaded) and answers the
// address of one of its exported functions. The error is the loader's text.
Result<void*> load_module_function(const std::string& path, const char* name);

// Whether files such as hwcheck.json may be written into the program's folder: never into a
// system-wide install (on Linux, anything under /usr), even when running as root.
bool may_write_beside_program(const std::string& folder);

// True when standard output is a terminal (live progress lines), not a file or a pipe.
bool stdout_is_terminal();

// True when a display for windows is available.
bool display_available();

// n bytes from the kernel's random source; the error is the system's text.
Result<std::string> random_bytes(std::size_t n);

}  // namespace lm::platform
