/*
 * Opens a compound file and hands out its named streams as bytes, turning a Fault value returned
 * by the container reader into a thrown FormatError. Construction runs opened once; stream then
 * looks up a name and reads its entry through the kept File. Both take their error text from
 * message_of.
 */
#include "doc/compound_file.hpp"

namespace libfendrel::doc {
namespace {

const char* message_of(compound_file::Fault fault) {
    using compound_file::Fault;
    switch (fault) {
        case Fault::NotCompound: return "not a compound document";
        case Fault::SectorSize: return "unsupported sector size in compound document";
        case Fault::Header: return "unsupported header in compound document";
        case Fault::Table: return "truncated compound document";
        case Fault::Directory: return "broken directory in compound document";
        case Fault::NoRoot: return "compound document without root entry";
        case Fault::BrokenChain: return "broken sector chain in compound document";
        case Fault::LoopingChain: return "looping sector chain in compound document";
    }
    return "broken compound document";
}

compound_file::File opened(ByteView file) {
    auto opened = compound_file::File::open(
        std::string_view(reinterpret_cast<const char*>(file.data()), file.size()));
    // This runs in the constructor's initialiser list, so after the throw there is no CompoundFile
    // object that could be used half open.
    if (const auto* fault = std::get_if<compound_file::Fault>(&opened)) throw FormatError(message_of(*fault));
    return std::get<compound_file::File>(std::move(opened));
}

}  // namespace

CompoundFile::CompoundFile(ByteView file) : file_(opened(file)) {}

std::optional<std::vector<std::uint8_t>> CompoundFile::stream(const std::u16string& name) const {
    const compound_file::Entry* entry = file_.stream(name);
    if (!entry) return std::nullopt;
    auto bytes = file_.read(*entry);
    if (const auto* fault = std::get_if<compound_file::Fault>(&bytes)) throw FormatError(message_of(*fault));
    const std::string& read = std::get<std::string>(bytes);
    // Each char is converted modulo 256, so a char of -1 arrives as the byte 0xFF.
    return std::vector<std::uint8_t>(read.begin(), read.end());
}

}  // namespace libfendrel::doc
