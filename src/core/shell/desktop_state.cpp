/*
 * Keeps three pieces of desktop state in memory, the recent files, the view mode of files and the
 * main window's frame, and copies them to and from a settings store. A Load first resets what was
 * held and leaves it so when the store's key does not exist; a Save does nothing when the store
 * cannot be opened for writing. Both lists run newest first without duplicate paths, and changes
 * stay in memory until Save is called.
 */
#include "shell/desktop_state.h"

#include <algorithm>

namespace sq {

namespace {
std::string RecentName(size_t i) {
    return "RecentFile" + std::to_string(i + 1);
}
}  // namespace

void TRecentFiles::Add(const std::string& path) {
    if (path.empty()) return;
    // Taking out the old entry first moves a known path instead of listing it twice: adding C to
    // A, B, C gives C, A, B.
    Remove(path);
    Items.insert(Items.begin(), path);
    if (Items.size() > RecentFilesLimit) Items.resize(RecentFilesLimit);
}

void TRecentFiles::Remove(const std::string& path) {
    std::erase(Items, path);
}

void TRecentFiles::Load(const ISettingsStore& store) {
    Items.clear();
    if (!store.KeyExists()) return;
    // Gaps close up: if only the first and third names hold paths, these become items 0 and 1.
    for (size_t i = 0; i < RecentFilesLimit; ++i)
        if (auto v = store.ReadString(RecentName(i));
            v && !v->empty() && std::find(Items.begin(), Items.end(), *v) == Items.end())
            Items.push_back(*v);
}

void TRecentFiles::Save(ISettingsStore& store) const {
    if (!store.OpenForWriting()) return;
    // Unused names are overwritten too, or an entry removed since the last save would come back.
    for (size_t i = 0; i < RecentFilesLimit; ++i) store.WriteString(RecentName(i), i < Items.size() ? Items[i] : "");
}

void TDocumentViews::Set(const std::string& path, uint8_t mode) {
    if (path.empty() || mode > 2) return;
    std::erase_if(Items, [&](const TEntry& e) { return e.Path == path; });
    Items.insert(Items.begin(), TEntry{path, mode});
    if (Items.size() > DocumentViewsLimit) Items.resize(DocumentViewsLimit);
}

std::optional<uint8_t> TDocumentViews::Find(const std::string& path) const {
    for (const TEntry& e : Items)
        if (e.Path == path) return e.Mode;
    return std::nullopt;
}

void TDocumentViews::Load(const ISettingsStore& store) {
    Items.clear();
    if (!store.KeyExists()) return;
    for (size_t i = 0; i < DocumentViewsLimit; ++i) {
        const auto v = store.ReadString("DocumentView" + std::to_string(i + 1));
        // "1|/a.wav" passes; "3|/a.wav" and "1|" do not. The size test comes first, so the
        // indexing stays inside the string.
        if (!v || v->size() < 3 || (*v)[1] != '|' || (*v)[0] < '0' || (*v)[0] > '2') continue;
        const std::string path = v->substr(2);
        // Of two entries for one path the first wins, being the newer.
        if (!Find(path)) Items.push_back({path, static_cast<uint8_t>((*v)[0] - '0')});
    }
}

void TDocumentViews::Save(ISettingsStore& store) const {
    if (!store.OpenForWriting()) return;
    for (size_t i = 0; i < DocumentViewsLimit; ++i)
        store.WriteString("DocumentView" + std::to_string(i + 1),
                          i < Items.size() ? std::to_string(Items[i].Mode) + "|" + Items[i].Path : "");
}

void TWindowPlacement::Load(const ISettingsStore& store) {
    *this = {};
    if (!store.KeyExists()) return;
    const auto l = store.ReadInteger("WindowLeft"), t = store.ReadInteger("WindowTop"),
               w = store.ReadInteger("WindowWidth"), h = store.ReadInteger("WindowHeight");
    if (!l || !t || !w || !h) return;
    // Clamped while still 64 bits wide, so that a huge stored number cannot wrap when narrowed.
    Left = static_cast<int32_t>(std::clamp<int64_t>(*l, -100000, 100000));
    Top = static_cast<int32_t>(std::clamp<int64_t>(*t, -100000, 100000));
    Width = static_cast<int32_t>(std::clamp<int64_t>(*w, 0, 100000));
    Height = static_cast<int32_t>(std::clamp<int64_t>(*h, 0, 100000));
    Maximized = store.ReadInteger("WindowMaximized").value_or(0) != 0;
    Known = true;
}

void TWindowPlacement::Save(ISettingsStore& store) const {
    if (!store.OpenForWriting()) return;
    store.WriteInteger("WindowLeft", Left);
    store.WriteInteger("WindowTop", Top);
    store.WriteInteger("WindowWidth", Width);
    store.WriteInteger("WindowHeight", Height);
    store.WriteInteger("WindowMaximized", Maximized ? 1 : 0);
}

TWindowPlacement TWindowPlacement::FittedTo(int32_t x, int32_t y, int32_t w, int32_t h, int32_t minW,
                                            int32_t minH) const {
    TWindowPlacement p = *this;
    p.Known = true;
    // An area of 1920 by 1080 at 0, 0 gives 1440 by 810, placed at 240, 135 below.
    if (!Known) {
        p.Width = w * 3 / 4;
        p.Height = h * 3 / 4;
    }
    // The minimum is applied last, so it wins over an area smaller than itself.
    p.Width = std::max(minW, std::min(p.Width, w));
    p.Height = std::max(minH, std::min(p.Height, h));
    if (!Known) {
        p.Left = x + (w - p.Width) / 2;
        p.Top = y + (h - p.Height) / 2;
    }
    // The title bar must stay reachable: the top left corner inside the area.
    p.Left = std::clamp(p.Left, x, std::max(x, x + w - p.Width));
    // The inner max keeps the bounds in order, as std::clamp requires, when the window is taller
    // than the area.
    p.Top = std::clamp(p.Top, y, std::max(y, y + h - p.Height));
    return p;
}

}  // namespace sq
