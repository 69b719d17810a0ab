// HKEY_LOCAL_MACHINE as an in-process tree. Names compare without regard to case and subkeys are
// listed in that order, as the Windows registry does.
#include "platform/registry.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "platform/process.h"

namespace platform {
namespace {

// Values are read into 512 bytes with their terminator, as the Windows backend does.
constexpr std::size_t kMaxValueChars = 512 / sizeof(char16_t) - 1;

// Folds ASCII letters only: 'b' becomes 'B', while 'é' stays as it is and so differs from 'É'.
char16_t Fold(char16_t c) { return c >= u'a' && c <= u'z' ? c - u'a' + u'A' : c; }

// Two names are the same key when neither sorts before the other, so "Run" and "RUN" meet in one
// entry, which keeps the spelling it was first written with.
struct NameLess {
    bool operator()(const std::u16string& a, const std::u16string& b) const {
        return std::lexicographical_compare(
            a.begin(), a.end(), b.begin(), b.end(),
            [](char16_t x, char16_t y) { return Fold(x) < Fold(y); });
    }
};

struct Node {
    std::map<std::u16string, Node, NameLess> subkeys;
    std::map<std::u16string, std::u16string, NameLess> values;
};

struct Tree {
    std::mutex mutex;
    ForkRenewal mutexRenewal{[this] { RenewInPlace(mutex); }};
    Node root;
};

// The tree is never deleted, so calls made while the process exits still find it.
Tree& TheTree() {
    static Tree* tree = new Tree;
    return *tree;
}

// Empty parts are dropped, so leading, trailing and doubled backslashes do not matter: "\A\\B\"
// gives A and B, and an empty path gives no parts, which means the root.
std::vector<std::u16string> SplitPath(std::u16string_view path) {
    std::vector<std::u16string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(u'\\', start);
        if (end == std::u16string_view::npos) end = path.size();
        if (end > start) parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// The caller holds the tree's mutex and keeps it for as long as it uses the result, since a
// deletion frees the node.
Node* Find(Node& root, const std::vector<std::u16string>& parts) {
    Node* node = &root;
    for (const auto& part : parts) {
        auto it = node->subkeys.find(part);
        if (it == node->subkeys.end()) return nullptr;
        node = &it->second;
    }
    return node;
}

// Looks the key up again on every call: a key deleted meanwhile then reads as gone.
class TreeKey : public RegistryKey {
public:
    explicit TreeKey(std::vector<std::u16string> parts) : parts_(std::move(parts)) {}

    bool EnumSubkey(std::uint32_t index, std::u16string* name) override {
        Tree& tree = TheTree();
        std::lock_guard<std::mutex> lock(tree.mutex);
        Node* node = Find(tree.root, parts_);
        // The check comes before std::next, which must not step past the end. Indexes are
        // positions in the sorted order, so adding or deleting a subkey between calls shifts those
        // behind it.
        if (node == nullptr || index >= node->subkeys.size()) return false;
        *name = std::next(node->subkeys.begin(), index)->first;
        return true;
    }

    bool QueryString(std::u16string_view valueName, std::u16string* value) override {
        Tree& tree = TheTree();
        std::lock_guard<std::mutex> lock(tree.mutex);
        Node* node = Find(tree.root, parts_);
        if (node == nullptr) return false;
        auto it = node->values.find(std::u16string(valueName));
        // The limit works out at 512 / 2 - 1 = 255 characters; a longer value can be written but
        // reads as a failure, not cut short.
        if (it == node->values.end() || it->second.size() > kMaxValueChars) return false;
        *value = it->second;
        return true;
    }

private:
    std::vector<std::u16string> parts_;
};

}  // namespace

std::unique_ptr<RegistryKey> RegistryKey::OpenLocalMachine(std::u16string_view path) {
    auto parts = SplitPath(path);
    Tree& tree = TheTree();
    std::lock_guard<std::mutex> lock(tree.mutex);
    if (Find(tree.root, parts) == nullptr) return nullptr;
    return std::make_unique<TreeKey>(std::move(parts));
}

bool WriteLocalMachineString(std::u16string_view path, std::u16string_view valueName,
                             std::u16string_view value) {
    Tree& tree = TheTree();
    std::lock_guard<std::mutex> lock(tree.mutex);
    Node* node = &tree.root;
    // operator[] creates each key that is missing on the way, so a write needs no key to exist
    // beforehand.
    for (auto& part : SplitPath(path)) node = &node->subkeys[part];
    node->values[std::u16string(valueName)] = std::u16string(value);
    return true;
}

bool DeleteLocalMachineTree(std::u16string_view path) {
    auto parts = SplitPath(path);
    if (parts.empty()) return false;  // the root itself stays
    // A copy, because pop_back destroys the element it is taken from.
    const std::u16string last = parts.back();
    parts.pop_back();
    Tree& tree = TheTree();
    std::lock_guard<std::mutex> lock(tree.mutex);
    Node* parent = Find(tree.root, parts);
    // Erasing the entry takes everything below it along; an absent key gives false.
    return parent != nullptr && parent->subkeys.erase(last) > 0;
}

}  // namespace platform
