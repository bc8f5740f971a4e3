// halvex-demo-lab: writes a synthetic, physically plausible lab database for trying Halvex Lab,
// for tests and for benchmarks.
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <iostream>
#include <string>

#include "tools/demo_lab/generator.hpp"
#include "tools/demo_lab/writer.hpp"

namespace {

// Goes to stdout for --help and is appended to the error for an unknown argument or a wrong choice
// of target. The defaults quoted here are set in GeneratorOptions and in main, so both places have
// to change together.
const char* kUsage =
    "usage: halvex-demo-lab (--out FILE.db | --db-url URL) [options]\n"
    "\n"
    "  --out FILE.db          write a SQLite lab database file\n"
    "  --db-url URL           write into postgresql://user:pw@host:port/db or mysql://user:pw@host:port/db\n"
    "                         (sqlite:///path works too)\n"
    "  --db-url-env VAR       read that URL from the environment variable VAR instead, which keeps a\n"
    "                         password out of the process list\n"
    "  --size small|medium|large   amount of data (default small)\n"
    "  --seed N               random seed (default 1); the same seed gives the same content\n"
    "  --table-prefix P       prefix for the scanner tables (Samples, ..., Pl_Images)\n"
    "  --image-dir DIR        folder for the PL images referenced by image_path (default for --out:\n"
    "                         <FILE>_images beside the file; without one every image is stored in the table)\n"
    "  --without-column T.C   leave out an optional column (Pl_Images.image, Pl_Images.image_path,\n"
    "                         Measurement_Points.measurement_settings, Measurement_Points.subcell_area_real)\n"
    "  --no-indexes           do not create the lab indexes\n"
    "  --replace              overwrite an existing file, or drop and recreate existing demo tables\n";

// Returns the exit status 2 so that main can write return fail(...); success and --help give 0.
int fail(const std::string& msg) {
  std::cerr << "halvex-demo-lab: " << msg << "\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tools::demo_lab;
  std::string out, url, image_dir;
  GeneratorOptions gen;
  WriterOptions wopt;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Captures i by reference and moves it onto the value, so the loop's own ++i then lands on the
    // next option: with --seed 7 at i = 1 it reads argv[2], and parsing goes on at 3.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::invalid_argument(a + " needs a value");
      return argv[++i];
    };
    try {
      if (a == "--out") out = value();
      else if (a == "--db-url") url = value();
      else if (a == "--db-url-env") {
        const std::string var = value();
        const char* v = std::getenv(var.c_str());
        // An empty variable counts as unset. The message names the variable but not its content,
        // which may hold a password.
        if (!v || !*v) return fail("environment variable " + var + " is not set");
        url = v;
      }
      else if (a == "--size") {
        const std::string v = value();
        auto s = parse_demo_size(v);
        if (!s) return fail("unknown size '" + v + "' (small, medium or large)");
        gen.size = *s;
      } else if (a == "--seed") {
        const std::string v = value();
        std::size_t pos = 0;
        unsigned long long n = 0;
        try {
          n = std::stoull(v, &pos);
        } catch (const std::exception&) {
          // A zero pos makes the length test below fail for text that stoull rejects, so bad
          // syntax and overflow end in the same message.
          pos = 0;
        }
        // stoull stops at the first non-digit, so 12abc gives pos 2 against size 5 and is refused.
        // It also accepts a leading minus and wraps the number around, hence the test of v[0],
        // which must come after v.empty().
        if (pos != v.size() || v.empty() || v[0] == '-') return fail("seed must be a non-negative integer: '" + v + "'");
        gen.seed = n;
      } else if (a == "--table-prefix") wopt.table_prefix = value();
      else if (a == "--image-dir") image_dir = value();
      else if (a == "--without-column") wopt.omitted.insert(value());
      else if (a == "--no-indexes") wopt.create_indexes = false;
      else if (a == "--replace") wopt.replace = true;
      else if (a == "-h" || a == "--help") {
        std::cout << kUsage;
        return 0;
      } else {
        return fail("unknown argument '" + a + "'\n" + kUsage);
      }
    } catch (const std::invalid_argument& e) {
      return fail(e.what());
    }
  }
  // The two flags are equal when both targets are missing or both are given, so one test covers
  // both mistakes.
  if (out.empty() == url.empty()) return fail(std::string("give exactly one of --out and --db-url\n") + kUsage);
  try {
    // Runs before the writer is opened, so a bad column name is reported before any work on the
    // target.
    validate_omitted_columns(wopt.omitted);
    Target target = out.empty() ? target_from_url(url) : target_for_sqlite_file(out);
    if (!image_dir.empty()) {
      gen.image_dir = std::filesystem::absolute(image_dir);
    } else if (target.dialect == Dialect::sqlite) {
      // For a sqlite_path of /data/lab.db this gives /data/lab_images. A server target without
      // --image-dir leaves gen.image_dir empty, which keeps the images in the table.
      auto p = target.sqlite_path;
      gen.image_dir = p.parent_path() / (p.stem().string() + "_images");
    }
    // Generator and writer must agree on the missing columns, so both get the same set.
    gen.omitted = wopt.omitted;
    const auto t0 = std::chrono::steady_clock::now();
    LabDbWriter writer(target, wopt);
    writer.open();
    const GenerationStats st = generate_lab(gen, writer);
    // Reached only when generate_lab returns normally; an exception jumps past the commit to the
    // handler below.
    writer.commit();
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::cout << "Wrote the " << demo_size_name(gen.size) << " demo lab database (seed " << gen.seed << ") to "
              << target.display << " in " << secs << " s\n";
    std::int64_t total = 0;
    for (const auto& t : lab_tables()) {
      // The table id doubles as the index into the row counts.
      const auto n = st.rows[static_cast<std::size_t>(t.id)];
      total += n;
      std::printf("  %-22s %10lld rows\n", qualified_table_name(t, wopt.table_prefix).c_str(), static_cast<long long>(n));
    }
    std::printf("  %-22s %10lld rows in %lld statements\n", "total", static_cast<long long>(total),
                static_cast<long long>(writer.statements()));
    // image_dir is dereferenced only when files were counted, because the optional can be empty.
    // Sizes are in units of 1e6 bytes.
    std::printf("  PL images: %.1f MB in the table, %lld files (%.1f MB)%s%s\n", st.image_blob_bytes / 1e6,
                static_cast<long long>(st.image_files), st.image_file_bytes / 1e6,
                st.image_files ? " under " : "", st.image_files ? gen.image_dir->string().c_str() : "");
    if (st.image_files) std::cout << "  Serve them with HALVEX_PL_IMAGE_REPOSITORY_ROOT=" << gen.image_dir->string() << "\n";
    return 0;
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}
