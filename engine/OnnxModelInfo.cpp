#include "engine/OnnxModelInfo.h"

#include <algorithm>
#include <unordered_set>

#include "engine/EngineError.h"

namespace qm {
namespace {

// Protobuf wire types.
constexpr int kVarint = 0;
constexpr int kFixed64 = 1;
constexpr int kLength = 2;
constexpr int kFixed32 = 5;

// Field numbers of onnx.proto that lead to the names.
constexpr std::uint64_t kModelGraph = 7;
constexpr std::uint64_t kGraphInitializer = 5;
constexpr std::uint64_t kGraphInput = 11;
constexpr std::uint64_t kGraphOutput = 12;
constexpr std::uint64_t kGraphSparseInitializer = 15;
constexpr std::uint64_t kValueInfoName = 1;
constexpr std::uint64_t kTensorName = 8;
constexpr std::uint64_t kSparseTensorValues = 1;

[[noreturn]] void Malformed() { throw InvalidDataException("The model file is not a valid ONNX model."); }

// One message's bytes, walked field by field.
class WireReader {
public:
    explicit WireReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    bool AtEnd() const { return pos_ >= bytes_.size(); }

    // Next field's number and wire type; the caller then reads or skips its value.
    void NextTag(std::uint64_t& field, int& wireType) {
        const std::uint64_t tag = Varint();
        field = tag >> 3;
        wireType = static_cast<int>(tag & 7);
        if (field == 0) Malformed();
    }

    std::span<const std::uint8_t> LengthDelimited() {
        const std::uint64_t n = Varint();
        if (n > bytes_.size() - pos_) Malformed();
        auto part = bytes_.subspan(pos_, static_cast<std::size_t>(n));
        pos_ += static_cast<std::size_t>(n);
        return part;
    }

    void Skip(int wireType) {
        switch (wireType) {
            case kVarint: Varint(); break;
            case kFixed64: Advance(8); break;
            case kLength: LengthDelimited(); break;
            case kFixed32: Advance(4); break;
            default: Malformed();  // groups (3, 4) are not used by ONNX
        }
    }

private:
    std::uint64_t Varint() {
        std::uint64_t value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (pos_ >= bytes_.size()) Malformed();
            const std::uint8_t b = bytes_[pos_++];
            value |= static_cast<std::uint64_t>(b & 0x7F) << shift;
            if ((b & 0x80) == 0) return value;
        }
        Malformed();
    }

    void Advance(std::size_t n) {
        if (n > bytes_.size() - pos_) Malformed();
        pos_ += n;
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

std::string AsString(std::span<const std::uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

// The string field `nameField` of a message (the last occurrence wins, as in protobuf).
std::string NameOf(std::span<const std::uint8_t> message, std::uint64_t nameField) {
    WireReader r(message);
    std::string name;
    while (!r.AtEnd()) {
        std::uint64_t field;
        int type;
        r.NextTag(field, type);
        if (field == nameField && type == kLength) name = AsString(r.LengthDelimited());
        else r.Skip(type);
    }
    return name;
}

struct GraphNames {
    std::vector<std::string> inputs, outputs;
    std::unordered_set<std::string> initializers;
};

void ReadGraph(std::span<const std::uint8_t> graph, GraphNames& names) {
    WireReader r(graph);
    while (!r.AtEnd()) {
        std::uint64_t field;
        int type;
        r.NextTag(field, type);
        if (type != kLength) {
            r.Skip(type);
            continue;
        }
        const auto value = r.LengthDelimited();
        switch (field) {
            case kGraphInput: names.inputs.push_back(NameOf(value, kValueInfoName)); break;
            case kGraphOutput: names.outputs.push_back(NameOf(value, kValueInfoName)); break;
            case kGraphInitializer: names.initializers.insert(NameOf(value, kTensorName)); break;
            case kGraphSparseInitializer: {
                // A sparse initializer is named by its values tensor.
                WireReader s(value);
                while (!s.AtEnd()) {
                    std::uint64_t f;
                    int t;
                    s.NextTag(f, t);
                    if (f == kSparseTensorValues && t == kLength) names.initializers.insert(NameOf(s.LengthDelimited(), kTensorName));
                    else s.Skip(t);
                }
                break;
            }
            default: break;
        }
    }
}

}  // namespace

OnnxModelInfo ReadOnnxModelInfo(std::span<const std::uint8_t> bytes) {
    GraphNames names;
    WireReader r(bytes);
    while (!r.AtEnd()) {
        std::uint64_t field;
        int type;
        r.NextTag(field, type);
        // A repeated message field merges, so every graph occurrence adds to the lists.
        if (field == kModelGraph && type == kLength) ReadGraph(r.LengthDelimited(), names);
        else r.Skip(type);
    }
    // Older models also list their weights as graph inputs; those are not fed by the caller.
    OnnxModelInfo info;
    for (auto& n : names.inputs)
        if (!names.initializers.contains(n)) info.InputNames.push_back(std::move(n));
    info.OutputNames = std::move(names.outputs);
    return info;
}

}  // namespace qm
