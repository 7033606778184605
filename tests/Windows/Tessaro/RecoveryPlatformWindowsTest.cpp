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

TEST(RecoveryPlatformWindowsTest, TheFolderIsTheOwnersAlone) {
    wchar_t temp[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    char name[64];
    snprintf(name, sizeof(name), "tessaro-recovery-acl-%lu", static_cast<unsigned long>(GetCurrentProcessId()));
    const String root = WideString::ToUtf8(temp) + name;
    ASSERT_TRUE(CreateDirectoryW(WideString(root), nullptr));
    const String folder = root + "\\state";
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
        EXPECT_TRUE(control & SE_DACL_PROTECTED) << pass;
        BOOL present = FALSE, defaulted = FALSE;
        ACL* acl = nullptr;
        ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted));
        ASSERT_TRUE(present && acl != nullptr);
        ASSERT_EQ(acl->AceCount, 1) << pass;
        void* entry = nullptr;
        ASSERT_TRUE(GetAce(acl, 0, &entry));
        ACCESS_ALLOWED_ACE* ace = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        EXPECT_EQ(ace->Mask, DWORD(FILE_ALL_ACCESS));
        EXPECT_EQ(ace->Header.AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE),
                  OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
        std::vector<unsigned char> user = CurrentUser();
        ASSERT_FALSE(user.empty());
        EXPECT_TRUE(EqualSid(&ace->SidStart, reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid));
    }
    RemoveDirectoryW(WideString(folder));
    RemoveDirectoryW(WideString(root));
}

}  // namespace
