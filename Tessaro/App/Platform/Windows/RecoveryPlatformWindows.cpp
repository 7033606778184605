#include <windows.h>

#include "Core/Array.h"
#include "Core/Platform/Windows/WideString.h"
#include "Tessaro/App/Platform/WindowsRules.h"
#include "Tessaro/App/RecoveryPlatform.h"

// The folder gets an access list of its own, protected from what the folders above pass
// down, with one entry: full access for the user running the editor, inherited by what is
// made inside. The lock is a file opened without sharing and deleted when its handle closes,
// which the system does when the process ends.

namespace {

namespace Rules = RecoveryWindowsRules;
static_assert(Rules::kAclRevision == ACL_REVISION && Rules::kAccessAllowedAceType == ACCESS_ALLOWED_ACE_TYPE &&
                  Rules::kInheritToAll == (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) &&
                  Rules::kFileAllAccess == FILE_ALL_ACCESS && Rules::kDaclProtected == SE_DACL_PROTECTED,
              "the values of the system headers");
static_assert(Rules::OwnerOnlyAclBytes(40) == sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + 40,
              "the list's layout");

// Gives path the owner-only access list.
bool MakeOwnerOnly(const WideString& path) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    Array<u8> user;
    user.Resize(i32(size));
    const bool known = size > 0 && GetTokenInformation(token, TokenUser, user.Data(), size, &size);
    CloseHandle(token);
    if (!known)
        return false;
    PSID sid = reinterpret_cast<TOKEN_USER*>(user.Data())->User.Sid;
    Array<u8> list;
    list.Resize(i32(Rules::OwnerOnlyAclBytes(GetLengthSid(sid))));
    ACL* acl = reinterpret_cast<ACL*>(list.Data());
    SECURITY_DESCRIPTOR descriptor;
    return InitializeAcl(acl, DWORD(list.Count()), Rules::kAclRevision) &&
           AddAccessAllowedAceEx(acl, Rules::kAclRevision, Rules::kInheritToAll, Rules::kFileAllAccess, sid) &&
           InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
           SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) &&
           SetSecurityDescriptorControl(&descriptor, Rules::kDaclProtected, Rules::kDaclProtected) &&
           SetFileSecurityW(path, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, &descriptor);
}

}  // namespace

String RecoveryPlatform::DefaultFolder() {
    constexpr DWORD kUnits = 32768;
    wchar_t* value = new wchar_t[kUnits];
    DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", value, kUnits);
    String folder = n > 0 && n < kUnits ? WideString::ToUtf8(value, i32(n)) + "\\Tessaro" : String();
    delete[] value;
    return folder;
}

bool RecoveryPlatform::MakePrivateFolder(const String& path) {
    if (path.IsEmpty())
        return false;
    WideString wide(path);
    if (!CreateDirectoryW(wide, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return false;
    DWORD attributes = GetFileAttributesW(wide);
    // A folder that is the user's gets the list whether it was made now or before.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT) && MakeOwnerOnly(wide);
}

i64 RecoveryPlatform::TakeLock(const String& path) {
    // A link at the name is neither opened nor (on close) deleted.
    const DWORD attributes = GetFileAttributesW(WideString(path));
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return 0;
    HANDLE h = CreateFileW(WideString(path), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    return i64(reinterpret_cast<uintptr_t>(h));
}

void RecoveryPlatform::ReleaseLock(i64 lock, const String& path) {
    (void)path;
    if (lock != 0)
        CloseHandle(reinterpret_cast<HANDLE>(uintptr_t(lock)));
}

bool RecoveryPlatform::IsLockHeld(const String& path) {
    HANDLE h = CreateFileW(WideString(path), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return false;
    }
    DWORD error = GetLastError();
    // A file being deleted (its lock's handle closing) refuses access too: held no more.
    return error == ERROR_SHARING_VIOLATION;
}

bool RecoveryPlatform::RemoveFreeLock(const String& path) {
    // A held lock is open without sharing: the delete fails while it is held.
    WideString wide(path);
    const DWORD attributes = GetFileAttributesW(wide);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT) && DeleteFileW(wide);
}
