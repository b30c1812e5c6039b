#pragma once
// Failures of input files. Each carries the kind name the user sees in front of the
// message ("InvalidDataException: Truncated FITS data"), so the scan can report
// exactly what went wrong without knowing the engine's classes.
#include <stdexcept>
#include <string>

namespace qm {

class EngineError : public std::runtime_error {
public:
    EngineError(std::string kind, const std::string& message)
        : std::runtime_error(message), kind_(std::move(kind)) {}
    const std::string& Kind() const noexcept { return kind_; }
    // "Kind: message", the form stored in FrameResult::Error.
    std::string Describe() const { return kind_ + ": " + what(); }

private:
    std::string kind_;
};

#define QM_ENGINE_ERROR(Name)                                                      \
    class Name : public EngineError {                                              \
    public:                                                                        \
        explicit Name(const std::string& message) : EngineError(#Name, message) {} \
    };

QM_ENGINE_ERROR(InvalidDataException)   // damaged or truncated file
QM_ENGINE_ERROR(NotSupportedException)  // valid file the reader does not handle
QM_ENGINE_ERROR(KeyNotFoundException)   // a required header card is missing
QM_ENGINE_ERROR(FormatException)        // an integer card does not parse
QM_ENGINE_ERROR(EndOfStreamException)   // a compressed file ends before table and heap
// File-system failures keep the platform's usual kind names.
QM_ENGINE_ERROR(FileNotFoundException)
QM_ENGINE_ERROR(DirectoryNotFoundException)
QM_ENGINE_ERROR(UnauthorizedAccessException)
QM_ENGINE_ERROR(IOException)

#undef QM_ENGINE_ERROR

// Error text for any exception that escapes measuring a frame.
std::string DescribeError(const std::exception& e);

}  // namespace qm
