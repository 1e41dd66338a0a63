// SHA-256 of byte strings and of files read in blocks, against published
// test vectors.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/digest.h"
#include "run_program.h"

namespace {

struct digest_case {
  const char* name;
  std::string bytes;
  const char* hex;
};

// The examples of FIPS 180-4, and a million 'a', which is read
// from a file in more than one block.
const digest_case cases[] = {
    {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"two_blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"million_a", std::string(1000000, 'a'),
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

class DigestVector : public ::testing::TestWithParam<digest_case> {};

TEST_P(DigestVector, OfBytes) { EXPECT_EQ(sha256_hex(GetParam().bytes), GetParam().hex); }

TEST_P(DigestVector, OfAFile) {
  temp_dir dir;
  const std::string path = dir.path + "/data";
  write_file(path, GetParam().bytes);
  EXPECT_EQ(sha256_file(path), GetParam().hex);
}

std::string case_name(const ::testing::TestParamInfo<digest_case>& c) { return c.param.name; }

INSTANTIATE_TEST_SUITE_P(Sha256, DigestVector, ::testing::ValuesIn(cases), case_name);

// Files that end on and just past the read block give the digest of their bytes.
TEST(Sha256File, BlockBoundaries) {
  temp_dir dir;
  for (std::size_t size : {65535u, 65536u, 65537u, 131072u}) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + 3);
    const std::string path = dir.path + "/block" + std::to_string(size);
    write_file(path, bytes);
    EXPECT_EQ(sha256_file(path), sha256_hex(bytes)) << size << " bytes";
  }
}

TEST(Sha256File, NothingForWhatCannotBeRead) {
  temp_dir dir;
  EXPECT_FALSE(sha256_file(dir.path + "/missing"));
  EXPECT_FALSE(sha256_file(dir.path));  // a directory opens but does not read
}

}  // namespace
