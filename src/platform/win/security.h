#pragma once
// Who may change a file or folder on Windows: its owner and the allow entries of its access
// list, judged against the principals this user trusts anyway (the user, the system account,
// the administrators and TrustedInstaller).
#include <windows.h>

#include <string>

namespace lm::platform::win {

// What counts as a change to the entry itself (last) or, for a folder on the way, to what it
// holds: only renaming or removing an entry or rewriting the folder's rights, since adding a
// new name does not touch a path that already exists (the Windows form of a sticky folder).
// The folder that holds a program is stricter: a file added there is a DLL the program may
// load by name before the system's own, so adding files or folders counts too.
enum class Role { OnTheWay, HoldsProgram, Last };

// True when the entry exists, belongs to a trusted principal and gives no one else the
// rights of `role`. A link (reparse point) is judged by itself, not by its target.
bool entry_safe(const std::wstring& path, Role role);
// The judge of an access list: true when an allow entry that applies to the entry itself
// gives someone untrusted one of the rights of `role`, or there is no list at all. A
// conditional (callback) allow entry counts as granting: its condition may hold.
bool others_may_change(PACL dacl, Role role);

// A security descriptor that gives the user, the system and the administrators full control
// and keeps the parent's entries out: for new private folders. Null when it cannot be made;
// free with LocalFree.
PSECURITY_DESCRIPTOR private_descriptor();

}  // namespace lm::platform::win
