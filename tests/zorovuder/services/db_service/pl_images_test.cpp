// Image paths as instruments store them, and which files are served.
#include <gtest/gtest.h>

#include <fstream>

#include "support/test_servers.hpp"
#include "zorovuder/services/db_service/pl_images.hpp"

using namespace zorovuder::services::db_service;
using halvex::testing::ScopedEnv;
using halvex::testing::TempDir;

namespace {
void write(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(40, 'x');
const std::string kTiff = std::string("II*\0", 4) + std::string(40, 'x');
const std::string kJpeg = std::string("\xff\xd8\xff\xe0", 4) + std::string(40, 'x');
}  // namespace

TEST(PlImagePaths, Normalize) {
  TempDir dir;
  const std::string root = (dir / "images").string();
  std::filesystem::create_directories(root);
  struct Case {
    std::optional<std::string> raw;
    std::optional<std::string> root;
    std::optional<std::string> path;
    std::optional<std::string> diagnostic;
  };
  const std::vector<Case> cases = {
      {std::nullopt, root, std::nullopt, PL_IMAGE_NONE},
      {"   ", root, std::nullopt, PL_IMAGE_NONE},
      {"file:///C:/img/a.png", std::nullopt, "C:/img/a.png", std::nullopt},
      {"FILE://server/share/a.tif", std::nullopt, "//server/share/a.tif", std::nullopt},
      {"file:///srv/pl/a%20b.png", std::nullopt, "/srv/pl/a b.png", std::nullopt},
      {"/srv/pl/a.png", std::nullopt, "/srv/pl/a.png", std::nullopt},
      {"C:\\img\\a.png", std::nullopt, "C:\\img\\a.png", std::nullopt},
      {"\\\\server\\share\\a.png", std::nullopt, "\\\\server\\share\\a.png", std::nullopt},
      {"imgs/a.png", std::nullopt, std::nullopt, PL_IMAGE_NO_ROOT},
      {"imgs/a.png", "  ", std::nullopt, PL_IMAGE_NO_ROOT},
      {"imgs\\a.png", root, root + "/imgs/a.png", std::nullopt},
      {" ./imgs/../b.png ", root, root + "/b.png", std::nullopt},
      {"../secret.png", root, std::nullopt, PL_IMAGE_INACCESSIBLE},
      {"..\\..\\secret_key.txt", root, std::nullopt, PL_IMAGE_INACCESSIBLE},
      {"imgs/../../x.png", root, std::nullopt, PL_IMAGE_INACCESSIBLE},
  };
  for (const auto& c : cases) {
    auto n = normalize_image_path(c.raw, c.root);
    EXPECT_EQ(n.path, c.path) << c.raw.value_or("<none>");
    EXPECT_EQ(n.diagnostic, c.diagnostic) << c.raw.value_or("<none>");
  }
}

TEST(PlImagePaths, SymlinkOutOfTheImageFolderIsRefused) {
  TempDir dir;
  write(dir / "outside" / "a.png", kPng);
  std::filesystem::create_directories(dir / "images");
  std::filesystem::create_directory_symlink(dir / "outside", dir / "images" / "link");
  auto n = normalize_image_path("link/a.png", (dir / "images").string());
  EXPECT_FALSE(n.path.has_value());
  EXPECT_EQ(n.diagnostic, PL_IMAGE_INACCESSIBLE);
}

TEST(PlImageFiles, OnlyImagesRecognisedByTheirBytesAreServed) {
  TempDir dir;
  ScopedEnv runtime("HALVEX_APPDATA_DIR", (dir / "runtime").string());
  write(dir / "noext", kPng);
  write(dir / "a.tif", kTiff);
  write(dir / "photo.png", kJpeg);  // the content decides the type
  write(dir / "page.html", "<html><script>alert(1)</script></html>");
  write(dir / "runtime" / "shot.png", kPng);
  struct Case {
    std::string raw;
    std::string diagnostic, mime;
  } cases[] = {
      {(dir / "noext").string(), "OK", "image/png"},
      {(dir / "a.tif").string(), "OK", "image/tiff"},
      {(dir / "photo.png").string(), "OK", "image/jpeg"},
      {(dir / "page.html").string(), PL_IMAGE_INACCESSIBLE, "application/octet-stream"},
      {(dir / "runtime" / "shot.png").string(), PL_IMAGE_INACCESSIBLE, "application/octet-stream"},
      {(dir / "missing.png").string(), PL_IMAGE_INACCESSIBLE, "application/octet-stream"},
      {"file://server/share/a.tif", PL_IMAGE_INACCESSIBLE, "application/octet-stream"},
      {"C:/img/a.png", PL_IMAGE_INACCESSIBLE, "application/octet-stream"},
  };
  for (const auto& c : cases) {
    auto r = read_image_file(c.raw, std::nullopt);
    EXPECT_EQ(r.source, "path");
    EXPECT_EQ(r.diagnostic, c.diagnostic) << c.raw;
    EXPECT_EQ(r.mime, c.mime) << c.raw;
    EXPECT_EQ(r.data.has_value(), c.diagnostic == "OK") << c.raw;
    EXPECT_EQ(r.image_path, c.raw);
  }
  EXPECT_EQ(read_image_file("file://server/share/a.tif", std::nullopt).path, "//server/share/a.tif");
  auto none = read_image_file(std::nullopt, std::nullopt);
  EXPECT_EQ(none.diagnostic, PL_IMAGE_NONE);
  EXPECT_FALSE(none.path.has_value());
}

TEST(PlImageFiles, RepositoryRoot) {
  {
    ScopedEnv e(PL_IMAGE_REPOSITORY_ROOT_ENV, "  /srv/pl  ");
    EXPECT_EQ(get_pl_image_repository_root(), "/srv/pl");
  }
  {
    ScopedEnv home("HOME", "/home/lab");
    ScopedEnv e(PL_IMAGE_REPOSITORY_ROOT_ENV, "~/pl images");
    EXPECT_EQ(get_pl_image_repository_root(), "/home/lab/pl images");
  }
}
