// The favicon and icon sprite of the HTML report. The style sheet and the script are page.css
// and page.js, embedded at build time.
#include "core/html/assets.h"

namespace quorvela::core::inline html::html_assets {

// Inside the URL, "#" has to be written %23, because a bare one would start the fragment and cut
// the image off: %2351cd78 is the colour #51cd78. The markup quotes its attributes with single
// quotes so that the whole text fits in a double-quoted attribute. The bars repeat the shapes and
// colours of qv-mark in kSprite, so a change to one belongs in the other too.
const std::string_view kFavicon =
    "data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'%3E"
    "%3Crect x='2' y='4.5' width='20' height='3' rx='1.5' fill='%2351cd78'/%3E"
    "%3Crect x='2' y='10.5' width='14' height='3' rx='1.5' fill='%23f5b74c'/%3E"
    "%3Crect x='2' y='16.5' width='9' height='3' rx='1.5' fill='%23f76f61'/%3E%3C/svg%3E";

// The adjacent raw literals join into one svg element. It has zero size and absolute position, so
// it takes no room in the page, and a symbol is drawn only where a use element names its id;
// renaming an id leaves such places blank. The icon symbols paint with currentColor and so follow
// the text colour around them, while qv-mark keeps its fixed colours.
const std::string_view kSprite =
    R"(<svg class="sprite" aria-hidden="true" style="position:absolute;width:0;height:0;overflow:hidden">)"
    R"(<symbol id="icon-arrow" viewBox="0 0 24 24"><path d="M9 6l6 6-6 6" fill="none" stroke="currentColor" stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round"/></symbol>)"
    R"(<symbol id="icon-ref" viewBox="0 0 24 24"><path d="M10 14a4 4 0 0 0 5.66 0l3-3a4 4 0 0 0-5.66-5.66l-1 1M14 10a4 4 0 0 0-5.66 0l-3 3a4 4 0 0 0 5.66 5.66l1-1" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round"/></symbol>)"
    R"(<symbol id="icon-close" viewBox="0 0 24 24"><path d="M6 6l12 12M18 6L6 18" fill="none" stroke="currentColor" stroke-width="2.2" stroke-linecap="round"/></symbol>)"
    R"(<symbol id="icon-check" viewBox="0 0 24 24"><path d="M5 12.5l4.5 4.5L19 7.5" fill="none" stroke="currentColor" stroke-width="3" stroke-linecap="round" stroke-linejoin="round"/></symbol>)"
    R"(<symbol id="icon-half" viewBox="0 0 24 24"><circle cx="12" cy="12" r="8" fill="none" stroke="currentColor" stroke-width="2.5"/><path d="M12 4a8 8 0 0 1 0 16z" fill="currentColor"/></symbol>)"
    R"(<symbol id="icon-x" viewBox="0 0 24 24"><path d="M6.5 6.5l11 11M17.5 6.5l-11 11" fill="none" stroke="currentColor" stroke-width="3" stroke-linecap="round"/></symbol>)"
    R"(<symbol id="icon-search" viewBox="0 0 24 24"><circle cx="10.5" cy="10.5" r="6.5" fill="none" stroke="currentColor" stroke-width="2"/><path d="M15.5 15.5L20 20" stroke="currentColor" stroke-width="2" stroke-linecap="round"/></symbol>)"
    R"(<symbol id="qv-mark" viewBox="0 0 24 24"><rect x="2" y="4.5" width="20" height="3" rx="1.5" fill="#51cd78"/><rect x="2" y="10.5" width="14" height="3" rx="1.5" fill="#f5b74c"/><rect x="2" y="16.5" width="9" height="3" rx="1.5" fill="#f76f61"/></symbol>)"
    R"(</svg>)";

}  // namespace quorvela::core::html::html_assets
