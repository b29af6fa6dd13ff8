// What another user of a shared PC could do and must not: plant a DLL beside a program the
// program trusts, share the bridge's port, reach outside a tree through a junction, and what
// a moved output must give them (access to it). Access lists are set by the tests themselves.
#include <winsock2.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/paths.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "platform/reception.h"
#include "platform/win/security.h"
#include "platform/win/wide.h"
#include "windows/win_support.h"

namespace lm::platform {
namespace {

std::vector<unsigned char> sid_of(const wchar_t* text) {
  PSID sid = nullptr;
  if (!::ConvertStringSidToSidW(text, &sid)) return {};
  std::vector<unsigned char> out(static_cast<unsigned char*>(sid), static_cast<unsigned char*>(sid) + ::GetLengthSid(sid));
  ::LocalFree(sid);
  return out;
}

std::vector<unsigned char> my_sid() {
  HANDLE token = nullptr;
  ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token);
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  ::CloseHandle(token);
  const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  return {static_cast<unsigned char*>(sid), static_cast<unsigned char*>(sid) + ::GetLengthSid(sid)};
}

// One access entry written out byte by byte, so that any type can be made (a conditional
// entry carries its condition after the SID).
std::vector<unsigned char> ace(BYTE type, BYTE flags, ACCESS_MASK mask, const std::vector<unsigned char>& sid) {
  const bool conditional = type == ACCESS_ALLOWED_CALLBACK_ACE_TYPE || type == ACCESS_DENIED_CALLBACK_ACE_TYPE;
  const std::size_t head = sizeof(ACE_HEADER) + sizeof(ACCESS_MASK);
  // A condition is "artx" and its terms: here none, padded to whole words.
  std::vector<unsigned char> bytes(head + sid.size() + (conditional ? 8 : 0), 0);
  std::memcpy(bytes.data() + head, sid.data(), sid.size());
  if (conditional) std::memcpy(bytes.data() + head + sid.size(), "artx", 4);
  auto* header = reinterpret_cast<ACE_HEADER*>(bytes.data());
  header->AceType = type;
  header->AceFlags = flags;
  header->AceSize = static_cast<WORD>(bytes.size());
  *reinterpret_cast<ACCESS_MASK*>(bytes.data() + sizeof(ACE_HEADER)) = mask;
  return bytes;
}

// An access list of the user, the system and the administrators with full control, and the
// extra entries, laid out by hand (AddAce would judge the entries' kinds itself).
std::vector<unsigned char> access_list(const std::vector<std::vector<unsigned char>>& extra) {
  std::vector<std::vector<unsigned char>> entries = {
      ace(ACCESS_ALLOWED_ACE_TYPE, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, FILE_ALL_ACCESS, my_sid()),
      ace(ACCESS_ALLOWED_ACE_TYPE, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, FILE_ALL_ACCESS, sid_of(L"SY")),
      ace(ACCESS_ALLOWED_ACE_TYPE, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, FILE_ALL_ACCESS, sid_of(L"BA"))};
  entries.insert(entries.end(), extra.begin(), extra.end());
  std::vector<unsigned char> list(sizeof(ACL));
  for (const auto& e : entries) list.insert(list.end(), e.begin(), e.end());
  auto* acl = reinterpret_cast<ACL*>(list.data());
  acl->AclRevision = ACL_REVISION_DS;
  acl->AclSize = static_cast<WORD>(list.size());
  acl->AceCount = static_cast<WORD>(entries.size());
  return list;
}

// Gives the file or folder exactly that list, nothing inherited from above.
bool set_access(const std::string& path, const std::vector<std::vector<unsigned char>>& extra) {
  std::vector<unsigned char> list = access_list(extra);
  return ::SetNamedSecurityInfoW(const_cast<wchar_t*>(win::widen(path).c_str()), SE_FILE_OBJECT,
                                 DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                 reinterpret_cast<PACL>(list.data()), nullptr) == ERROR_SUCCESS;
}

// A folder right below C:\, as the integration run keeps its tools: no other folder on the way.
class TopFolder {
 public:
  TopFolder() : path_("C:\\lumerra-acl-" + random_token(8)) {
    ::CreateDirectoryW(win::widen(path_).c_str(), nullptr);
  }
  ~TopFolder() { remove_tree(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The loader looks beside a program first for the DLLs it loads by name: a folder where
// anyone else may add a file makes the program in it untrusted, though nobody else can change
// the program itself. The rules, judged on access lists made here (not every system stores
// every kind of entry on files, and Wine keeps none but what the file's mode says).
TEST(WinTrust, AddingFilesBesideAProgramCountsAsChangingIt) {
  using win::Role;
  const auto everyone = sid_of(L"WD");
  struct Case {
    const char* what;
    BYTE type;
    BYTE flags;
    ACCESS_MASK mask;
    std::vector<unsigned char> sid;
    Role role;
    bool others;
  };
  const Case cases[] = {
      {"others may read and run", ACCESS_ALLOWED_ACE_TYPE, 0, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, everyone,
       Role::HoldsProgram, false},
      {"the user may add files", ACCESS_ALLOWED_ACE_TYPE, 0, FILE_ADD_FILE, my_sid(), Role::HoldsProgram, false},
      {"others may add files", ACCESS_ALLOWED_ACE_TYPE, 0, FILE_ADD_FILE, everyone, Role::HoldsProgram, true},
      {"others may add folders", ACCESS_ALLOWED_ACE_TYPE, 0, FILE_ADD_SUBDIRECTORY, everyone, Role::HoldsProgram, true},
      {"others may write", ACCESS_ALLOWED_ACE_TYPE, 0, GENERIC_WRITE, everyone, Role::HoldsProgram, true},
      {"for what lies below only", ACCESS_ALLOWED_ACE_TYPE, INHERIT_ONLY_ACE | OBJECT_INHERIT_ACE, FILE_ADD_FILE,
       everyone, Role::HoldsProgram, false},
      // A conditional entry may grant when its condition holds, so it counts as granting.
      {"others may add files on a condition", ACCESS_ALLOWED_CALLBACK_ACE_TYPE, 0, FILE_ADD_FILE, everyone,
       Role::HoldsProgram, true},
      {"a conditional deny", ACCESS_DENIED_CALLBACK_ACE_TYPE, 0, FILE_ALL_ACCESS, everyone, Role::HoldsProgram, false},
      // Elsewhere on the way a new name changes no existing one.
      {"others may add files on the way", ACCESS_ALLOWED_ACE_TYPE, 0, FILE_ADD_FILE, everyone, Role::OnTheWay, false},
      {"others may delete on the way, on a condition", ACCESS_ALLOWED_CALLBACK_ACE_TYPE, 0, DELETE, everyone,
       Role::OnTheWay, true},
      {"others may write the file, on a condition", ACCESS_ALLOWED_CALLBACK_ACE_TYPE, 0, FILE_WRITE_DATA, everyone,
       Role::Last, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<unsigned char> list = access_list({ace(c.type, c.flags, c.mask, c.sid)});
    EXPECT_EQ(win::others_may_change(reinterpret_cast<PACL>(list.data()), c.role), c.others);
  }
}

// The same rules on a real folder: the judge of a program reads the folder that holds it.
TEST(WinTrust, AProgramIsNotRunFromAFolderOthersMayAddTo) {
  TopFolder top;
  const std::string tool = top.path() + "\\ffmpeg.exe";
  ASSERT_TRUE(wintest::write_bytes(tool, "MZ"));
  ASSERT_TRUE(set_access(top.path(), {}));
  EXPECT_TRUE(safe_to_run(tool));
  ASSERT_TRUE(set_access(top.path(), {ace(ACCESS_ALLOWED_ACE_TYPE, 0, FILE_ADD_FILE, sid_of(L"WD"))}));
  EXPECT_FALSE(safe_to_run(tool));
}

// A file moved out of the private temporary folder takes the access of the folder it lands
// in, as if it had been made there.
TEST(WinTrust, AMovedOutputTakesItsNewFoldersAccess) {
  TopFolder top;
  const std::string private_dir = top.path() + "\\temp";
  const std::string shared = top.path() + "\\成品 'x'";
  ASSERT_TRUE(make_private_dirs(private_dir).has_value());
  ASSERT_TRUE(::CreateDirectoryW(win::widen(shared).c_str(), nullptr));
  const auto users = sid_of(L"BU");
  ASSERT_TRUE(set_access(shared, {ace(ACCESS_ALLOWED_ACE_TYPE, OBJECT_INHERIT_ACE, FILE_GENERIC_READ, users)}));
  const std::string made = private_dir + "\\video.mp4", placed = shared + "\\video.mp4";
  ASSERT_TRUE(wintest::write_bytes(made, "video"));
  ASSERT_EQ(move_no_replace(made, placed).outcome, MoveOutcome::Moved);

  const auto users_may_read = [&](const std::string& file) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (::GetNamedSecurityInfoW(win::widen(file).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS)
      return false;
    bool found = false;
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
      void* raw = nullptr;
      ::GetAce(dacl, i, &raw);
      auto* entry = static_cast<ACCESS_ALLOWED_ACE*>(raw);
      found = found || (entry->Header.AceType == ACCESS_ALLOWED_ACE_TYPE && (entry->Mask & FILE_READ_DATA) &&
                        ::EqualSid(&entry->SidStart, const_cast<unsigned char*>(users.data())));
    }
    ::LocalFree(sd);
    return found;
  };
  ASSERT_TRUE(wintest::write_bytes(shared + "\\made here.mp4", "x"));
  if (!users_may_read(shared + "\\made here.mp4")) GTEST_SKIP() << "this system passes no folder's entries on to files";
  EXPECT_FALSE(users_may_read(placed)) << "the move already gave the folder's access";
  take_folder_access(placed);
  EXPECT_TRUE(users_may_read(placed));
  EXPECT_EQ(wintest::read_bytes(placed), "video");  // and the user still reads it
}

// A junction, made the way mklink /J makes one.
bool make_junction(const std::string& link, const std::string& target) {
  if (!::CreateDirectoryW(win::widen(link).c_str(), nullptr)) return false;
  win::Handle dir(::CreateFileW(win::widen(link).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!dir.valid()) return false;
  const std::wstring substitute = L"\\??\\" + win::widen(target);
  const std::wstring print = win::widen(target);
  const USHORT sub_bytes = static_cast<USHORT>(substitute.size() * 2), print_bytes = static_cast<USHORT>(print.size() * 2);
  std::vector<unsigned char> buffer(8 + 8 + sub_bytes + 2 + print_bytes + 2);
  auto put16 = [&](std::size_t at, USHORT v) { std::memcpy(buffer.data() + at, &v, 2); };
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(buffer.data(), &tag, 4);
  put16(4, static_cast<USHORT>(buffer.size() - 8));
  put16(8, 0);
  put16(10, sub_bytes);
  put16(12, static_cast<USHORT>(sub_bytes + 2));
  put16(14, print_bytes);
  std::memcpy(buffer.data() + 16, substitute.data(), sub_bytes);
  std::memcpy(buffer.data() + 16 + sub_bytes + 2, print.data(), print_bytes);
  DWORD returned = 0;
  return ::DeviceIoControl(dir.get(), FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(buffer.size()),
                           nullptr, 0, &returned, nullptr) != FALSE;
}

// The standard library of this compiler sees through a junction (its lstat is stat); the
// platform's checks do not, and a tree removal takes the junction, never what it leads to.
TEST(WinLinks, AJunctionIsSeenAsALinkAndNeverEntered) {
  wintest::TempFolder folder;
  const std::string outside = folder.file("别人的 'x'");
  ASSERT_TRUE(::CreateDirectoryW(win::widen(outside).c_str(), nullptr));
  ASSERT_TRUE(wintest::write_bytes(outside + "\\keep.txt", "keep"));
  const std::string tree = folder.file("temp");
  ASSERT_TRUE(::CreateDirectoryW(win::widen(tree).c_str(), nullptr));
  ASSERT_TRUE(wintest::write_bytes(tree + "\\part.mp4", "x"));
  if (!make_junction(tree + "\\link", outside)) GTEST_SKIP() << "this system makes no junctions";
  ASSERT_EQ(wintest::read_bytes(tree + "\\link\\keep.txt"), "keep");

  EXPECT_EQ(file_facts(tree + "\\link", false)->type, FileType::Other);
  EXPECT_EQ(file_facts(tree + "\\link", true)->type, FileType::Folder);
  EXPECT_EQ(check_path(tree + "\\link").state, PathState::Present);
  remove_tree(tree);
  EXPECT_EQ(check_path(tree).state, PathState::Missing);
  EXPECT_EQ(wintest::read_bytes(outside + "\\keep.txt"), "keep");
}

// Another socket, of any user, asking to share the bridge's port with SO_REUSEADDR would get
// some of the page's requests: it must not be able to bind it.
TEST(WinSockets, NoOtherSocketCanShareAClaimedPort) {
  WSADATA data{};
  ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
  const SOCKET ours = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_TRUE(claim_listening_address(static_cast<Socket>(ours)));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(ours, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(ours, 4), 0);
  int size = sizeof address;
  ::getsockname(ours, reinterpret_cast<sockaddr*>(&address), &size);

  const SOCKET other = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  BOOL yes = TRUE;
  ::setsockopt(other, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes);
  EXPECT_NE(::bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::closesocket(other);
  ::closesocket(ours);
  ::WSACleanup();
}

// A share is refused before anything looks at it: even a look would send the user's network
// credentials to the server.
TEST(WinPaths, SharesAndDevicePathsAreRefusedUnread) {
  for (const std::string path : {"\\\\server\\share\\图片", "//server/share", "\\\\?\\UNC\\server\\share\\x",
                                 "\\\\.\\C:\\x", "\\\\?\\GLOBALROOT\\Device\\x"}) {
    SCOPED_TRACE(path);
    const std::string normalized = normalize_path(" \"" + path + "\" ");
    EXPECT_EQ(normalized, path);
    const auto local = check_local_path(normalized);
    ASSERT_FALSE(local.has_value());
    EXPECT_EQ(local.error().text, "不支持网络路径或设备路径：" + path);
    const auto listed = list_dir(path);
    ASSERT_FALSE(listed.has_value());
    EXPECT_EQ(listed.error().text, "不支持网络路径或设备路径：" + path);
  }
  EXPECT_EQ(normalize_path("\\\\?\\C:\\图片"), "C:\\图片");
  EXPECT_TRUE(check_local_path("C:\\图片").has_value());
}

}  // namespace
}  // namespace lm::platform
