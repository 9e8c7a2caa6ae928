/*
 * Holds the registry as trees of nodes in memory, read from .reg text at construction, with the
 * current user's tree written back after changes. A handle stands for a root and a path, not for a
 * node: the calls that need a key walk the path again, so a handle to a deleted key gives "not
 * found" instead of pointing at freed memory. The public calls take FLock and then use the
 * helpers, which take no lock themselves. Changing calls go through Writable before they touch the
 * tree and end in Save.
 */
#include "app/util/reg_file_backend.h"

#include <algorithm>
#include <unordered_map>

#include "platform/rtl/encoding.h"
#include "platform/rtl/files.h"
#include "platform/rtl/ini_file.h"

namespace app {

// Children are held by pointer, so a node keeps its address while the list grows and ChildIndex
// can point at it. Values lie in the vector itself and move, which is why ValueIndex holds
// positions. Look-ups ignore case; Name keeps the spelling it was first given.
struct TRegFileBackend::TNode {
    struct TValue {
        std::string Name;
        uint32_t Type;
        std::string Data;
    };
    std::string Name;
    std::vector<TValue> Values;
    std::vector<std::unique_ptr<TNode>> Children;
    // Lower-cased names, made once a key has more than a few: a look-up then
    // costs the same however many siblings there are, and a deep chain of
    // single keys stays small.
    static constexpr size_t kIndexFrom = 8;
    // Null while the key is small. Once made, an index is kept even if the key shrinks again, so
    // both lists must be changed through the methods below.
    std::unique_ptr<std::unordered_map<std::string, TNode*>> ChildIndex;
    std::unique_ptr<std::unordered_map<std::string, size_t>> ValueIndex;

    // Has to be spelled out, because declaring the copy constructor removes the implicit one.
    TNode() = default;
    TNode(const TNode&) = delete;
    TNode& operator=(const TNode&) = delete;
    // Freed level by level: a chain of keys deeper than the stack allows is fine.
    ~TNode() {
        std::vector<std::unique_ptr<TNode>> pending = std::move(Children);
        while (!pending.empty()) {
            std::unique_ptr<TNode> node = std::move(pending.back());
            pending.pop_back();
            for (auto& c : node->Children)
                pending.push_back(std::move(c));
            // The loop above leaves null pointers behind. Without this clear, the destructor of
            // node would move them into its own pending list and follow them.
            node->Children.clear();
        }
    }

    TNode* Child(const std::string& AName) const {
        if (ChildIndex) {
            const auto it = ChildIndex->find(plat::LowerCase(AName));
            return it == ChildIndex->end() ? nullptr : it->second;
        }
        for (const auto& c : Children)
            if (plat::SameText(c->Name, AName)) return c.get();
        return nullptr;
    }
    // Does not look for an existing child of that name; callers try Child first. The ninth child
    // brings the index into being, and later ones are added to it singly.
    TNode* AddChild(const std::string& AName) {
        Children.push_back(std::make_unique<TNode>());
        TNode* child = Children.back().get();
        child->Name = AName;
        if (ChildIndex)
            ChildIndex->emplace(plat::LowerCase(AName), child);
        else if (Children.size() > kIndexFrom)
            ReindexChildren();
        return child;
    }
    void RemoveChild(TNode* AChild) {
        // Has to come before the erase below, which frees AChild and its Name with it.
        if (ChildIndex) ChildIndex->erase(plat::LowerCase(AChild->Name));
        std::erase_if(Children, [&](const auto& C) { return C.get() == AChild; });
    }
    void ReindexChildren() {
        ChildIndex = std::make_unique<std::unordered_map<std::string, TNode*>>();
        for (const auto& c : Children)
            ChildIndex->emplace(plat::LowerCase(c->Name), c.get());
    }
    // The pointer holds only until a value is added or removed, since either can move the elements
    // of Values.
    TValue* Value(const std::string& AName) {
        if (ValueIndex) {
            const auto it = ValueIndex->find(plat::LowerCase(AName));
            return it == ValueIndex->end() ? nullptr : &Values[it->second];
        }
        for (auto& v : Values)
            if (plat::SameText(v.Name, AName)) return &v;
        return nullptr;
    }
    // An existing value is changed in place and keeps its position and the spelling of its name.
    void SetValue(const std::string& AName, uint32_t AType, const std::string& AData) {
        if (TValue* v = Value(AName)) {
            v->Type = AType;
            v->Data = AData;
            return;
        }
        Values.push_back({AName, AType, AData});
        if (ValueIndex)
            ValueIndex->emplace(plat::LowerCase(AName), Values.size() - 1);
        else if (Values.size() > kIndexFrom)
            ReindexValues();
    }
    void RemoveValue(const std::string& AName) {
        std::erase_if(Values, [&](const TValue& V) { return plat::SameText(V.Name, AName); });
        // Erasing moves the later values down by one, so the old positions no longer fit: with
        // value 5 gone, the former 6 is at 5.
        if (ValueIndex) ReindexValues();
    }
    void ReindexValues() {
        ValueIndex = std::make_unique<std::unordered_map<std::string, size_t>>();
        for (size_t i = 0; i < Values.size(); ++i)
            ValueIndex->emplace(plat::LowerCase(Values[i].Name), i);
    }
};

namespace {

struct TRootName {
    HKEY Key;
    const char* Long;
    const char* Short;
};
// Loading accepts both spellings, while Render writes the long one.
constexpr TRootName kRoots[] = {
    {HKEY_CLASSES_ROOT, "HKEY_CLASSES_ROOT", "HKCR"},
    {HKEY_CURRENT_USER, "HKEY_CURRENT_USER", "HKCU"},
    {HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE", "HKLM"},
};

std::vector<std::string> SplitPath(const std::string& APath) {
    std::vector<std::string> parts;
    size_t pos = 0;
    while (pos <= APath.size()) {
        size_t end = APath.find('\\', pos);
        if (end == std::string::npos) end = APath.size();
        if (end > pos) parts.push_back(APath.substr(pos, end - pos));
        pos = end + 1;
    }
    return parts;
}

// Puts a backslash before backslashes and quotes, so C:\a becomes "C:\\a". SplitValueLine undoes
// this for names and ParseRegValue for data.
std::string Quote(const std::string& AText) {
    std::string out = "\"";
    for (char c : AText) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

// A REG_SZ goes into the file as quoted text only when the text gives the same bytes back.
std::string FileValueText(uint32_t AType, const std::string& AData) {
    if (AType == REG_SZ) {
        const std::string text = RegDataString(AData);
        // The comparison fails for data without a terminator, with bytes after the first zero or
        // with an odd length. Line breaks are kept out because Load cuts the file into lines
        // before it looks at quotes.
        if (RegStringData(text) == AData && text.find_first_of("\r\n") == std::string::npos) return Quote(text);
        // REG_BINARY is passed only to get bare hex, as RenderRegValue would give a REG_SZ as
        // text. The real type, 1, goes into the prefix.
        return RenderRegValue(REG_BINARY, AData, false).insert(0, "hex(1):");
    }
    const std::string text = RenderRegValue(AType, AData, true);
    return text;
}

// Splits `"name"=data` or `@=data`; false for anything else.
bool SplitValueLine(const std::string& ALine, std::string& AName, std::string& AData) {
    size_t i;
    // ALine must not be empty; Load skips empty lines before calling.
    if (ALine[0] == '@') {
        AName.clear();
        i = 1;
    } else if (ALine[0] == '"') {
        AName.clear();
        for (i = 1; i < ALine.size() && ALine[i] != '"'; ++i) {
            // Skips the backslash and takes the next character as it is, so an escaped quote does
            // not end the name.
            if (ALine[i] == '\\' && i + 1 < ALine.size()) ++i;
            AName += ALine[i];
        }
        if (i >= ALine.size()) return false;
        ++i;
    } else {
        return false;
    }
    while (i < ALine.size() && (ALine[i] == ' ' || ALine[i] == '\t'))
        ++i;
    if (i >= ALine.size() || ALine[i] != '=') return false;
    AData = ALine.substr(i + 1);
    return true;
}

} // namespace

TRegFileBackend::TRegFileBackend(const std::string& AMachineFile, const std::string& AUserFile)
    : FUserFile(AUserFile), FMachine(std::make_unique<TNode>()), FClasses(std::make_unique<TNode>()),
      FUser(std::make_unique<TNode>()) {
    // The trees exist by now, so with an empty file name the store simply starts empty. Loading
    // takes no lock, since no other thread can have the object yet.
    if (!AMachineFile.empty()) Load(AMachineFile, true);
    if (!AUserFile.empty()) Load(AUserFile, false);
}

// Defined here because destroying the unique_ptr members needs the complete TNode.
TRegFileBackend::~TRegFileBackend() = default;

// Null for the other predefined roots, such as HKEY_USERS. Resolve accepts those, so they fail
// later as a key not found, not as a bad handle.
TRegFileBackend::TNode* TRegFileBackend::RootNode(HKEY ARoot) const {
    switch (ARoot) {
    case HKEY_LOCAL_MACHINE: return FMachine.get();
    case HKEY_CLASSES_ROOT: return FClasses.get();
    case HKEY_CURRENT_USER: return FUser.get();
    default: return nullptr;
    }
}

// A key line chooses the current node and the value lines after it go there. Keys that appear
// twice are merged, and the later value wins.
void TRegFileBackend::Load(const std::string& AFileName, bool AMachine) {
    std::string bytes;
    // As the settings files: a regular file of 16 MB at most. The user's file
    // that exists but cannot be read is never written over.
    switch (plat::ReadRegularFile(AFileName, bytes, static_cast<size_t>(plat::kMaxIniFileBytes))) {
    case plat::TReadResult::Ok: break;
    // A missing file is no error: the tree stays empty and FUserUnreadable stays unset, so a later
    // Save can create the file.
    case plat::TReadResult::Missing: return;
    default:
        if (!AMachine) FUserUnreadable = true;
        return;
    }
    const std::string text = plat::DecodeTextFile(bytes);
    TNode* current = nullptr;
    std::string pending;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = pending + plat::Trim(text.substr(pos, end - pos));
        pos = end + 1;
        pending.clear();
        // Long hex values continue on the next line after a trailing "\".
        if (!line.empty() && line.back() == '\\' && line[0] != '[') {
            pending = line.substr(0, line.size() - 1);
            continue;
        }
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            // Reset before the checks, so that values under a skipped key line do not land in the
            // key before it.
            current = nullptr;
            if (line.back() != ']' || line.size() < 3 || line[1] == '-') continue; // deletions are not ours
            auto parts = SplitPath(line.substr(1, line.size() - 2));
            if (parts.empty()) continue;
            HKEY root = 0;
            for (const auto& r : kRoots)
                if (plat::SameText(parts[0], r.Long) || plat::SameText(parts[0], r.Short)) root = r.Key;
            // The machine file may fill only the machine and classes trees, and the user file only
            // the user's. Keys under another root are passed over together with their values.
            const bool ours =
                AMachine ? (root == HKEY_LOCAL_MACHINE || root == HKEY_CLASSES_ROOT) : root == HKEY_CURRENT_USER;
            if (!ours) continue;
            TNode* node = RootNode(root);
            // Part 0 is the root, so the walk starts at 1; a line naming just the root leaves the
            // root itself current.
            for (size_t i = 1; i < parts.size(); ++i) {
                TNode* child = node->Child(parts[i]);
                node = child ? child : node->AddChild(parts[i]);
            }
            current = node;
            continue;
        }
        std::string name, dataText;
        uint32_t type = 0;
        std::string data;
        // Values with no accepted key above them and lines that do not parse are skipped, and
        // loading goes on.
        if (!current || !SplitValueLine(line, name, dataText) || !ParseRegValue(dataText, type, data)) continue;
        current->SetValue(name, type, data);
    }
}

// Predefined roots need no entry in FHandles and resolve to an empty path. AOut is a copy, so
// callers may extend its path without changing the stored handle.
bool TRegFileBackend::Resolve(HKEY AKey, THandle& AOut) const {
    if (AKey >= HKEY_CLASSES_ROOT && AKey <= HKEY_DYN_DATA) {
        AOut = {AKey, {}};
        return true;
    }
    const auto it = FHandles.find(AKey);
    if (it == FHandles.end()) return false;
    AOut = it->second;
    return true;
}

// An empty path gives the root node. The result is null when the root has no tree or a part of the
// path is gone.
TRegFileBackend::TNode* TRegFileBackend::Find(const THandle& AHandle) const {
    TNode* node = RootNode(AHandle.Root);
    for (const auto& part : AHandle.Path) {
        if (!node) break;
        node = node->Child(part);
    }
    return node;
}

// The access mask is not looked at: whether a key may be created depends on Writable for the root.
// An empty ASubKey makes a second handle to the parent's key, to be closed separately.
long TRegFileBackend::OpenKey(HKEY AParent, const std::string& ASubKey, uint32_t, bool ACreate, HKEY& AResult) {
    std::lock_guard lock(FLock);
    THandle h;
    if (!Resolve(AParent, h)) return ERROR_INVALID_HANDLE;
    TNode* node = Find(h);
    if (!node) return ERROR_FILE_NOT_FOUND;
    bool created = false;
    for (const auto& part : SplitPath(ASubKey)) {
        TNode* child = node->Child(part);
        if (!child) {
            if (!ACreate) return ERROR_FILE_NOT_FOUND;
            if (!Writable(h.Root)) return ERROR_ACCESS_DENIED;
            child = node->AddChild(part);
            created = true;
        }
        // Takes the stored spelling, not the caller's.
        h.Path.push_back(child->Name);
        node = child;
    }
    // Saves once after the walk, however many levels were made, and not at all when the whole path
    // existed.
    if (created) {
        if (const long rc = Save(); rc != ERROR_SUCCESS) return rc;
    }
    // Set only on success, so after an error there is no handle to close. The counter moves on
    // with each key opened, so a closed handle's number does not come back here for another key.
    AResult = FNextHandle++;
    FHandles[AResult] = h;
    return ERROR_SUCCESS;
}

// The predefined roots have no entry in the table, so closing one of them gives
// ERROR_INVALID_HANDLE.
long TRegFileBackend::CloseKey(HKEY AKey) {
    std::lock_guard lock(FLock);
    return FHandles.erase(AKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

// There is nothing left to write, as changes are saved within the call that makes them; only the
// handle is checked.
long TRegFileBackend::FlushKey(HKEY AKey) {
    std::lock_guard lock(FLock);
    THandle h;
    return Resolve(AKey, h) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

long TRegFileBackend::QueryValue(HKEY AKey, const std::string& AName, uint32_t& AType, std::string& AData) {
    std::lock_guard lock(FLock);
    THandle h;
    if (!Resolve(AKey, h)) return ERROR_INVALID_HANDLE;
    TNode* node = Find(h);
    if (!node) return ERROR_FILE_NOT_FOUND;
    const auto* v = node->Value(AName);
    if (!v) return ERROR_FILE_NOT_FOUND;
    // Copied out under the lock, so the caller's data does not change with later writes. On the
    // errors above both outputs stay as they were.
    AType = v->Type;
    AData = v->Data;
    return ERROR_SUCCESS;
}

long TRegFileBackend::SetValue(HKEY AKey, const std::string& AName, uint32_t AType, const std::string& AData) {
    std::lock_guard lock(FLock);
    THandle h;
    if (!Resolve(AKey, h)) return ERROR_INVALID_HANDLE;
    if (!Writable(h.Root)) return ERROR_ACCESS_DENIED;
    TNode* node = Find(h);
    if (!node) return ERROR_FILE_NOT_FOUND;
    node->SetValue(AName, AType, AData);
    return Save();
}

long TRegFileBackend::DeleteValue(HKEY AKey, const std::string& AName) {
    std::lock_guard lock(FLock);
    THandle h;
    if (!Resolve(AKey, h)) return ERROR_INVALID_HANDLE;
    if (!Writable(h.Root)) return ERROR_ACCESS_DENIED;
    TNode* node = Find(h);
    // Looks for the value first, so a missing one is reported and the file is not written for
    // nothing.
    if (!node || !node->Value(AName)) return ERROR_FILE_NOT_FOUND;
    node->RemoveValue(AName);
    return Save();
}

long TRegFileBackend::DeleteKey(HKEY AParent, const std::string& ASubKey) {
    std::lock_guard lock(FLock);
    THandle h;
    if (!Resolve(AParent, h)) return ERROR_INVALID_HANDLE;
    auto parts = SplitPath(ASubKey);
    // Without a name the call would mean the handle's own key, which cannot be removed from here
    // because removal goes through the parent.
    if (parts.empty()) return ERROR_INVALID_PARAMETER;
    if (!Writable(h.Root)) return ERROR_ACCESS_DENIED;
    const std::string last = parts.back();
    parts.pop_back();
    // Extends the path by all parts but the last, so Find gives the parent: deleting A\B\C from a
    // root looks up A\B and then its child C.
    h.Path.insert(h.Path.end(), parts.begin(), parts.end());
    TNode* parent = Find(h);
    TNode* node = parent ? parent->Child(last) : nullptr;
    if (!node) return ERROR_FILE_NOT_FOUND;
    // Refuses a key with sub-keys, so a caller removing a tree has to work from the leaves up.
    // Values do not stand in the way and go with the key.
    if (!node->Children.empty()) return ERROR_ACCESS_DENIED;
    parent->RemoveChild(node);
    return Save();
}

// The names are a copy in stored order, so a caller can delete keys while going through the list.
long TRegFileBackend::EnumKeys(HKEY AKey, std::vector<std::string>& ANames) {
    std::lock_guard lock(FLock);
    THandle h;
    if (!Resolve(AKey, h)) return ERROR_INVALID_HANDLE;
    TNode* node = Find(h);
    if (!node) return ERROR_FILE_NOT_FOUND;
    ANames.clear();
    for (const auto& c : node->Children)
        ANames.push_back(c->Name);
    return ERROR_SUCCESS;
}

long TRegFileBackend::EnumValues(HKEY AKey, std::vector<std::string>& ANames) {
    std::lock_guard lock(FLock);
    THandle h;
    if (!Resolve(AKey, h)) return ERROR_INVALID_HANDLE;
    TNode* node = Find(h);
    if (!node) return ERROR_FILE_NOT_FOUND;
    ANames.clear();
    for (const auto& v : node->Values)
        ANames.push_back(v.Name);
    return ERROR_SUCCESS;
}

std::string TRegFileBackend::Render(HKEY ARoot) const {
    std::string out = "Windows Registry Editor Version 5.00\n\n";
    std::string path;
    for (const auto& r : kRoots)
        if (r.Key == ARoot) path = r.Long;
    // Depth first without recursion; one path string grows and shrinks with
    // the walk. A key with neither values nor its own line's need (it has
    // sub-keys, whose lines make it again) is not written, so a deep chain
    // costs one line, not one per level.
    struct TStep {
        const TNode* Node;
        size_t Next;    // the next child to visit
        size_t PathLen; // the path's length before this node's name
    };
    std::vector<TStep> stack;
    stack.push_back({RootNode(ARoot), 0, path.size()});
    while (!stack.empty()) {
        // This reference goes bad when the push below makes the stack grow, so the loop starts
        // over right after the push without using it again.
        TStep& top = stack.back();
        // Next is 0 only on the first visit, so a key is written once and ahead of its children.
        // If A holds only B, just the line for A\B is written, and Load makes A again from it.
        if (top.Next == 0 && stack.size() > 1 && (!top.Node->Values.empty() || top.Node->Children.empty())) {
            out += "[" + path + "]\n";
            for (const auto& v : top.Node->Values)
                out += (v.Name.empty() ? std::string("@") : Quote(v.Name)) + "=" + FileValueText(v.Type, v.Data) + "\n";
            out += "\n";
        }
        if (top.Next < top.Node->Children.size()) {
            const TNode* child = top.Node->Children[top.Next++].get();
            const size_t len = path.size();
            path += "\\" + child->Name;
            stack.push_back({child, 0, len});
            continue;
        }
        // Cuts off this node's name, so the path is the parent's again for the next child.
        path.resize(top.PathLen);
        stack.pop_back();
    }
    return out;
}

// Callers hold FLock. An empty file name means a store kept only in memory, where saving succeeds
// at once. Otherwise the whole user tree is rendered for a change of any size, so many small
// writes to a large tree cost accordingly.
long TRegFileBackend::Save() {
    if (FUserFile.empty()) return ERROR_SUCCESS;
    if (FUserUnreadable) return ERROR_ACCESS_DENIED;
    const std::string text = Render(HKEY_CURRENT_USER);
    // Larger, it could not be read back by the next start.
    if (text.size() > static_cast<size_t>(plat::kMaxIniFileBytes)) return ERROR_ACCESS_DENIED;
    return plat::WriteFileAtomic(FUserFile, text) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// Render takes no lock, because Save runs it while its caller holds FLock; from outside, the lock
// is taken here.
std::string TRegFileBackend::UserText() const {
    std::lock_guard lock(FLock);
    return Render(HKEY_CURRENT_USER);
}

} // namespace app
