/*
 * Gives the manifest types a readable text form and std::hash support. Each hash starts from the
 * first field and folds in the others in a fixed order, with the nested files hashed by their own
 * specialization. Equal objects must hash alike, so a field hashed here must also count in
 * equality.
 */
#include <functional>
#include <string>

#include "talvo/release_manifest.h"

namespace talvo {

std::string ManifestFile::ToString() const {
    return "ManifestFile { Name = " + Name + ", Digest = " + Digest +
           ", Size = " + std::to_string(Size) + " }";
}

std::string ReleaseManifest::ToString() const {
    return "ReleaseManifest { Channel = " + Channel + ", Version = " + Version +
           ", MinimumVersion = " + MinimumVersion + ", Notes = " + Notes +
           ", Stub = " + Stub.ToString() + ", Package = " + Package.ToString() + " }";
}

}  // namespace talvo

namespace {

// The shifts make order matter; with plain XOR, an equal Version and MinimumVersion would cancel
// out.
void Combine(std::size_t& seed, std::size_t hash) noexcept {
    seed ^= hash + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

}  // namespace

std::size_t std::hash<talvo::ManifestFile>::operator()(
    const talvo::ManifestFile& file) const noexcept {
    std::size_t seed = std::hash<std::string>{}(file.Name);
    Combine(seed, std::hash<std::string>{}(file.Digest));
    Combine(seed, std::hash<std::int64_t>{}(file.Size));
    return seed;
}

std::size_t std::hash<talvo::ReleaseManifest>::operator()(
    const talvo::ReleaseManifest& manifest) const noexcept {
    std::size_t seed = std::hash<std::string>{}(manifest.Channel);
    // Pointers avoid copying the strings, which could throw inside this noexcept function.
    for (const std::string* text : {&manifest.Version, &manifest.MinimumVersion, &manifest.Notes}) {
        Combine(seed, std::hash<std::string>{}(*text));
    }
    Combine(seed, std::hash<talvo::ManifestFile>{}(manifest.Stub));
    Combine(seed, std::hash<talvo::ManifestFile>{}(manifest.Package));
    return seed;
}
