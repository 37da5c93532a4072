#pragma once

// Message flags and the MIME type of a mail message, as the store and its clients spell them.
namespace Dovra {

namespace MessageFlags {
inline constexpr char Seen[] = "\\SEEN";
inline constexpr char Flagged[] = "\\FLAGGED";
inline constexpr char Answered[] = "\\ANSWERED";
inline constexpr char Deleted[] = "\\DELETED";
inline constexpr char Draft[] = "\\DRAFT";
} // namespace MessageFlags

inline constexpr char MailMimeType[] = "message/rfc822";
inline constexpr char CollectionMimeType[] = "inode/directory";

} // namespace Dovra
