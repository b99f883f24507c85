// Where the build put what tests need. Filled in by CMake.
#pragma once

namespace kelvo::test {

inline constexpr const char* kStageDir = KELVO_TEST_STAGE_DIR;  // staged installation folder
inline constexpr const char* kBuildBin = KELVO_TEST_BUILD_BIN;  // programs and dev tools
inline constexpr const char* kFakesBin = KELVO_TEST_FAKES_BIN;  // PATH stubs
inline constexpr const char* kSourceDir = KELVO_TEST_SOURCE_DIR;
inline constexpr const char* kArtefactDir = KELVO_TEST_ARTEFACT_DIR;  // screenshots kept for people to look at

}  // namespace kelvo::test
