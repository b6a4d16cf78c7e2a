#pragma once

// Where users get help from the maker: the Help menu's online support entry
// opens the page; the e-mail address is shown when no browser opens.
namespace SupportContacts {
inline constexpr const char* WEB_SITE = "https://keltatech.example";
inline constexpr const char* SUPPORT_PAGE = "https://keltatech.example/keltastudio/support";
inline constexpr const char* SUPPORT_EMAIL = "support@keltatech.example";
} // namespace SupportContacts
