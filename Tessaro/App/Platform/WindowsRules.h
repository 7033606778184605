#pragma once

#include "Core/Types.h"

// The pure rules of the recovery folder's Windows access list, free of the system headers
// so that the Linux suite checks them. Constants are the values of the Win32 headers.
namespace RecoveryWindowsRules {

constexpr u8 kAclRevision = 2;
constexpr u8 kAccessAllowedAceType = 0;
// OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE: what is made inside gets the same entry.
constexpr u8 kInheritToAll = 0x1 | 0x2;
constexpr u32 kFileAllAccess = 0x1F01FF;
// SE_DACL_PROTECTED: nothing inherited from the folders above.
constexpr u16 kDaclProtected = 0x1000;

// A SID of n sub-authorities: revision, count, 6 bytes of authority, then 4 bytes each.
constexpr u32 SidBytes(u32 subAuthorities) { return 8 + 4 * subAuthorities; }
// The list of one access-allowed entry for a SID: the list's header (8 bytes), the entry's
// header and mask (4 + 4), then the SID in place of the entry's last field.
constexpr u32 OwnerOnlyAclBytes(u32 sidBytes) { return 8 + 4 + 4 + sidBytes; }

}  // namespace RecoveryWindowsRules
