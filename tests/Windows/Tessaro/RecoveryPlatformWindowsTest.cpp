#include <windows.h>

#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "Core/Platform/Windows/WideString.h"
#include "Tessaro/App/RecoveryPlatform.h"

// The recovery folder's access list as the system gives it back: its own (protected from
// the folders above), one entry, full access for the user running the editor alone.

namespace {

std::vector<unsigned char> CurrentUser() {
    HANDLE token = nullptr;
    std::vector<unsigned char> user;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return user;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    user.resize(size);
    if (size == 0 || !GetTokenInformation(token, TokenUser, user.data(), size, &size))
        user.clear();
    CloseHandle(token);
    return user;
}

// Run by the emulation layer of another system, which exports its version from ntdll.
bool UnderEmulation() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(RecoveryPlatformWindowsTest, TheFolderIsTheOwnersAlone) {
    wchar_t temp[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    char name[64];
    snprintf(name, sizeof(name), "tessaro-recovery-acl-%lu", static_cast<unsigned long>(GetCurrentProcessId()));
    const String root = WideString::ToUtf8(temp) + name;
    ASSERT_TRUE(CreateDirectoryW(WideString(root), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    const String folder = root + "\\state";
    RemoveDirectoryW(WideString(folder));
    // Made, and made again over the existing one.
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_TRUE(RecoveryPlatform::MakePrivateFolder(folder)) << pass;
        WideString wide(folder);
        DWORD size = 0;
        GetFileSecurityW(wide, DACL_SECURITY_INFORMATION, nullptr, 0, &size);
        std::vector<unsigned char> bytes(size);
        ASSERT_TRUE(size > 0 && GetFileSecurityW(wide, DACL_SECURITY_INFORMATION, bytes.data(), size, &size));
        PSECURITY_DESCRIPTOR descriptor = bytes.data();
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
        BOOL present = FALSE, defaulted = FALSE;
        ACL* acl = nullptr;
        ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted));
        ASSERT_TRUE(present && acl != nullptr);
        std::vector<unsigned char> user = CurrentUser();
        ASSERT_FALSE(user.empty());
        PSID owner = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
        // The emulation layer keeps no list of its own: it gives back one made from the
        // Unix rights (the owner's, and the system account's always), never protected.
        SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
        PSID system = nullptr;
        ASSERT_TRUE(AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system));
        const bool emulated = UnderEmulation();
        if (!emulated) {
            EXPECT_TRUE(control & SE_DACL_PROTECTED) << pass;
            EXPECT_EQ(acl->AceCount, 1) << pass;
        }
        bool ownerSeen = false;
        for (DWORD i = 0; i < acl->AceCount; ++i) {
            void* entry = nullptr;
            ASSERT_TRUE(GetAce(acl, i, &entry));
            ACCESS_ALLOWED_ACE* ace = static_cast<ACCESS_ALLOWED_ACE*>(entry);
            EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE) << i;
            EXPECT_EQ(ace->Mask, DWORD(FILE_ALL_ACCESS)) << i;
            EXPECT_EQ(ace->Header.AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE),
                      OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)
                << i;
            const bool isOwner = EqualSid(&ace->SidStart, owner);
            ownerSeen = ownerSeen || isOwner;
            EXPECT_TRUE(isOwner || (emulated && EqualSid(&ace->SidStart, system))) << "entry " << i << " of another";
        }
        EXPECT_TRUE(ownerSeen) << pass;
        FreeSid(system);
    }
    RemoveDirectoryW(WideString(folder));
    RemoveDirectoryW(WideString(root));
}

}  // namespace
