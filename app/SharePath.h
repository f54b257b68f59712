#pragma once
// The two forms of a device's shared folder: the Windows share path the details pane
// shows and users type ("\\host\data", IPv6 hosts in the ipv6-literal.net form), and the
// smb:// URL the desktop's opener is given. Pure functions, callable on any thread;
// CachedSharePath keeps a small cache per thread.

#include <string>
#include <string_view>

namespace sharepath {

// "\\host\data" for an address text; IPv6 hosts in the ipv6-literal.net form
// (":" -> "-", "%" -> "s"). Empty for an absent or rejected address.
std::u16string MakeSharePath(const char16_t* address);
std::u16string MakeSharePath(std::u16string_view address);
// MakeSharePath appended to `out` (nothing for a rejected address).
void AppendSharePath(std::u16string& out, std::u16string_view address);
// MakeSharePath through a small per-thread cache of recent addresses; the reference is
// valid until the thread's next call.
const std::u16string& CachedSharePath(std::u16string_view address);

// The smb:// URL of a share path for the desktop's opener: \\192.168.1.20\data ->
// smb://192.168.1.20/data, an ipv6-literal.net host back to a bracketed literal with
// its zone's "%" written "%25"; everything else percent-encoded as UTF-8. Empty for a
// text that is no share path.
std::u16string SmbUrlFromSharePath(std::u16string_view path);

}  // namespace sharepath
