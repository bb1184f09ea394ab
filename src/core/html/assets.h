// The fixed blocks of the HTML report, appended to every page in one copy each: the style sheet,
// the script and the icon sprite. The page loads nothing else: no fonts, images or scripts from
// anywhere, so it opens from disk and offline.
#pragma once

#include <string_view>

namespace quorvela::core::inline html::html_assets {

// The favicon as a data URL (three coverage bars), ready to stand in a double-quoted attribute.
extern const std::string_view kFavicon;
// The contents of the page's style element: page.css, embedded at build time.
extern const std::string_view kStyle;
// The hidden svg holding every symbol the markup uses.
extern const std::string_view kSprite;
// The contents of the page's script element: page.js, embedded at build time (the build stops
// if it contains "</script", as it does for "</style" in the style sheet).
extern const std::string_view kScript;

}  // namespace quorvela::core::html::html_assets
