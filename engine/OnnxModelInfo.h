#pragma once
// The few facts about an ONNX model that the network backend does not tell us: the
// names of the graph's inputs and outputs, read straight from the protobuf bytes.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qm {

struct OnnxModelInfo {
    std::vector<std::string> InputNames;   // graph inputs that are not initializers, in file order
    std::vector<std::string> OutputNames;  // graph outputs, in file order
};

// Reads ModelProto.graph's input and output names. Every length and varint is
// bounds-checked; malformed bytes raise InvalidDataException.
OnnxModelInfo ReadOnnxModelInfo(std::span<const std::uint8_t> bytes);

}  // namespace qm
