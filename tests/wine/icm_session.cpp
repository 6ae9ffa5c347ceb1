#include "tests/wine/icm_session.h"

#include <string>

#include "tests/wine/wine_check.h"

namespace icm_test {
namespace {

constexpr char kSettingsFile[] = "orvalix_mt.ini";

std::string SettingsPath() {
  char dir[MAX_PATH] = {};
  GetWindowsDirectoryA(dir, MAX_PATH);
  return std::string(dir) + "\\" + kSettingsFile;
}

}  // namespace

Codec::Codec(UINT mode) : hic_(ICOpen(ICTYPE_VIDEO, kFourCCOrvx, mode)) {
  REQUIRE(hic_ != nullptr);
}

Codec::~Codec() { ICClose(hic_); }

void WriteSetting(const Setting& setting) {
  if (!setting.section) return;
  REQUIRE(WritePrivateProfileStringA(setting.section, setting.key, setting.value, kSettingsFile));
}

void RemoveSettings() {
  const std::string path = SettingsPath();
  DeleteFileA(path.c_str());
  REQUIRE(GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES);
}

BITMAPINFOHEADER FrameHeader(const FrameFormat& format) {
  BITMAPINFOHEADER h = {};
  h.biSize = sizeof h;
  h.biWidth = format.width;
  h.biHeight = format.height;
  h.biPlanes = 1;
  h.biBitCount = format.bits;
  h.biCompression = format.compression;
  const LONG rows = format.height < 0 ? -format.height : format.height;
  h.biSizeImage = DWORD(format.width * rows * (format.bits / 8));
  return h;
}

std::vector<uint8_t> ProposedStream(const Codec& codec, const BITMAPINFOHEADER& input) {
  BITMAPINFOHEADER in = input;
  const LRESULT size = LRESULT(ICCompressGetFormatSize(codec.hic(), &in));
  REQUIRE(size >= LRESULT(sizeof(BITMAPINFOHEADER)) && size <= 4096);
  std::vector<uint8_t> record(size_t(size), 0xCD);
  REQUIRE(ICCompressGetFormat(codec.hic(), &in, record.data()) == ICERR_OK);
  return record;
}

}  // namespace icm_test

int main(int argc, char** argv) {
  return wine_test::RunCases(argc, argv, &icm_test::RemoveSettings);
}
