/*
 * Judges a file or folder by its owner and the allow entries of its access list, and builds the
 * descriptor for new private folders. entry_safe reads both from an open handle; others_may_change
 * walks the list, taking the rights that matter from changing_rights and decoding entries with
 * grant_of. The user's SID is computed once and shared by the judging and the building. An entry
 * that cannot be opened or read fails the judgement.
 */
#include "platform/win/security.h"

#include <aclapi.h>
#include <sddl.h>

#include <optional>
#include <vector>

#include "platform/win/wide.h"

namespace lm::platform::win {
namespace {

// The current user's SID, read once from the process token.
const std::vector<unsigned char>& user_sid() {
  // A failure is cached as well: the vector then stays empty for the life of the process, so
  // callers test for that before using it as a SID.
  static const std::vector<unsigned char> sid = [] {
    std::vector<unsigned char> out;
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return out;
    Handle token(raw);
    // The first call has no buffer and only reports the size needed; if size stays 0 there is
    // nothing to fetch.
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return out;
    const PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    // The SID lies inside buffer, which dies on return, so its own bytes are copied out.
    out.assign(static_cast<unsigned char*>(user), static_cast<unsigned char*>(user) + ::GetLengthSid(user));
    return out;
  }();
  return sid;
}

bool is_well_known(PSID sid, WELL_KNOWN_SID_TYPE type) { return ::IsWellKnownSid(sid, type) != FALSE; }

bool is_trusted_installer(PSID sid) {
  PSID installer = nullptr;
  if (!::ConvertStringSidToSidW(L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", &installer))
    return false;
  const bool same = ::EqualSid(sid, installer) != FALSE;
  ::LocalFree(installer);
  return same;
}

bool trusted(PSID sid) {
  const auto& me = user_sid();
  if (!me.empty() && ::EqualSid(sid, const_cast<unsigned char*>(me.data()))) return true;
  return is_well_known(sid, WinLocalSystemSid) || is_well_known(sid, WinBuiltinAdministratorsSid) ||
         is_well_known(sid, WinCreatorOwnerSid) || is_trusted_installer(sid);
}

ACCESS_MASK changing_rights(Role role) {
  const ACCESS_MASK always = DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_ALL | FILE_DELETE_CHILD;
  switch (role) {
    case Role::OnTheWay:
      return always;
    case Role::HoldsProgram:
      return always | GENERIC_WRITE | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY;
    case Role::Last:
      break;
  }
  // For a folder, FILE_WRITE_DATA and FILE_APPEND_DATA are the same bits as FILE_ADD_FILE and
  // FILE_ADD_SUBDIRECTORY, so adding entries counts in this role too.
  return always | GENERIC_WRITE | FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES;
}

// The rights an allow entry grants and to whom; nothing for entries that grant nothing (deny
// entries only take away). The object forms carry up to two GUIDs before their SID.
struct Grant {
  ACCESS_MASK mask = 0;
  PSID sid = nullptr;
};
std::optional<Grant> grant_of(void* raw) {
  const auto* header = static_cast<ACE_HEADER*>(raw);
  switch (header->AceType) {
    case ACCESS_ALLOWED_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: {
      auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
      // Points into the access list without copying, so a Grant must not outlive it.
      return Grant{ace->Mask, &ace->SidStart};
    }
    case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE: {
      auto* ace = static_cast<ACCESS_ALLOWED_OBJECT_ACE*>(raw);
      // An absent GUID takes no room: the SID starts 0, 16 or 32 bytes past ObjectType, depending
      // on how many of the two flags are set.
      auto* at = reinterpret_cast<unsigned char*>(&ace->ObjectType);
      if (ace->Flags & ACE_OBJECT_TYPE_PRESENT) at += sizeof(GUID);
      if (ace->Flags & ACE_INHERITED_OBJECT_TYPE_PRESENT) at += sizeof(GUID);
      return Grant{ace->Mask, at};
    }
    case ACCESS_ALLOWED_COMPOUND_ACE_TYPE:
      return Grant{~ACCESS_MASK{0}, nullptr};  // rare and unusual: judged as granting anyone anything
    default:
      return std::nullopt;
  }
}

}  // namespace

bool others_may_change(PACL dacl, Role role) {
  if (!dacl) return true;  // no list at all: everyone has every right
  const ACCESS_MASK rights = changing_rights(role);
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* raw = nullptr;
    if (!::GetAce(dacl, i, &raw)) return true;
    if (static_cast<ACE_HEADER*>(raw)->AceFlags & INHERIT_ONLY_ACE) continue;  // applies to children only
    const auto grant = grant_of(raw);
    // One shared bit is enough. An entry granting just FILE_ADD_FILE is skipped for OnTheWay but
    // goes on to the SID check for HoldsProgram.
    if (!grant || (grant->mask & rights) == 0) continue;
    // The null test catches compound entries, and validity comes before the comparison because
    // EqualSid needs a well-formed SID.
    if (!grant->sid || !::IsValidSid(grant->sid) || !trusted(grant->sid)) return true;
  }
  return false;
}

bool entry_safe(const std::wstring& path, Role role) {
  // READ_CONTROL is all that reading the owner and list takes, and without
  // FILE_FLAG_BACKUP_SEMANTICS a folder could not be opened.
  Handle entry(::CreateFileW(path.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!entry.valid()) return false;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(entry.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                        &owner, nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  // The owner counts because an owner can rewrite the list whatever it says. owner and dacl point
  // into descriptor, so it is freed only after the verdict.
  const bool safe = owner && trusted(owner) && !others_may_change(dacl, role);
  ::LocalFree(descriptor);
  return safe;
}

PSECURITY_DESCRIPTOR private_descriptor() {
  const auto& me = user_sid();
  if (me.empty()) return nullptr;
  wchar_t* sid_text = nullptr;
  if (!::ConvertSidToStringSidW(const_cast<unsigned char*>(me.data()), &sid_text)) return nullptr;
  // OICI passes each entry on to files and folders created inside. The text is copied into sddl,
  // so sid_text can go right after.
  const std::wstring sddl = std::wstring(L"D:P(A;OICI;FA;;;") + sid_text + L")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
  ::LocalFree(sid_text);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
    return nullptr;
  return descriptor;
}

}  // namespace lm::platform::win
