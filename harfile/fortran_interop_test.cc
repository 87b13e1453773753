// Interoperability with a real Fortran runtime: a small program compiled at
// test time with gfortran writes a Header Array file with plain WRITE
// statements, which is read here; the file written here is then read back
// by the same program with plain READ statements.  gfortran's unformatted
// sequential files use 4-byte record markers, the "New Fujitsu" framing, so
// a layout fault shared by our own reader and writer shows up here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "harfile/harfile.h"
#include "harfile/readhar.h"
#include "harfile/reals.h"
#include "harfile/writehar.h"

namespace scindor {
namespace {

namespace fs = std::filesystem;

// In write mode it produces three headers: three strings, a 3 by 2 RL array and a 2 by 2 integer
// matrix. In read mode it first skips nine records, which must be exactly those standing before
// STRS in the file written here; a change in their number breaks the test. Its READ lists then fix
// the layout, because a Fortran READ fails when a record is shorter than its list. What it prints
// is compared word for word in the test, so formats and expected text must change together.
constexpr char kProgram[] = R"(program hario
  implicit none
  character(len=16) :: mode
  character(len=512) :: fname
  call get_command_argument(1, mode)
  call get_command_argument(2, fname)
  if (trim(mode) == 'write') then
    call writefile(trim(fname))
  else
    call readfile(trim(fname))
  end if
contains
  subroutine writefile(fn)
    character(len=*), intent(in) :: fn
    character(len=70) :: ln
    real(4) :: v(6)
    integer :: i
    open(10, file=fn, form='unformatted', access='sequential', status='replace')
    ln = 'strings from fortran'
    write(10) 'STRS'
    write(10) '    ', '1C', 'FULL', ln, 2, 3, 5
    write(10) '    ', 1, 3, 3, 'alpha', 'beta ', 'gamma'
    ln = 'reals from fortran'
    write(10) 'REAL'
    write(10) '    ', 'RL', 'FULL', ln, 7, 3, 2, 1, 1, 1, 1, 1
    write(10) '    ', 3, 7, 3, 2, 1, 1, 1, 1, 1
    write(10) '    ', 2, 1, 3, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1
    do i = 1, 6
      v(i) = 1.5 * i
    end do
    write(10) '    ', 1, v
    ln = 'ints from fortran'
    write(10) 'INTS'
    write(10) '    ', '2I', 'FULL', ln, 2, 2, 2
    write(10) '    ', 1, 2, 2, 1, 2, 1, 2, 10, 20, 30, 40
    close(10)
  end subroutine
  subroutine readfile(fn)
    character(len=*), intent(in) :: fn
    character(len=4) :: nm, blank, meth
    character(len=2) :: typ, st
    character(len=70) :: ln
    character(len=5) :: s(3)
    character(len=12) :: coef, sn(2)
    integer :: i, n1, n2, n3, krec, total, nhere, ints(14), vals(4)
    integer :: setsread, acdmkn, acdim, stknow, sizes(2), neltrd
    real(4) :: v(6)
    open(10, file=fn, form='unformatted', access='sequential', status='old')
    do i = 1, 9
      read(10)
    end do
    read(10) nm
    read(10) blank, typ, meth, ln, n1, n2, n3
    write(*,'(A,1X,A,1X,A,1X,A,3(1X,I0))') nm, typ, meth, trim(ln), n1, n2, n3
    read(10) blank, krec, total, nhere, s
    write(*,'(3(I0,1X),A,1X,A,1X,A)') krec, total, nhere, s
    read(10) nm
    read(10) blank, typ, meth, ln, n1, ints(1:7)
    write(*,'(A,1X,A,1X,A,1X,A,8(1X,I0))') nm, typ, meth, trim(ln), n1, ints(1:7)
    read(10) blank, setsread, acdmkn, acdim, coef, stknow, sn, st, sizes, neltrd
    write(*,'(3(I0,1X),A,1X,A,1X,A,1X,I0)') setsread, acdmkn, acdim, trim(sn(1)), trim(sn(2)), st, neltrd
    read(10) blank, krec, n1, ints(1:7)
    write(*,'(9(I0,1X))') krec, n1, ints(1:7)
    read(10) blank, krec, ints
    write(*,'(15(I0,1X))') krec, ints
    read(10) blank, krec, v
    write(*,'(I0,6(1X,F0.2))') krec, v
    read(10) nm
    read(10) blank, typ, meth, ln, n1, n2, n3
    write(*,'(A,1X,A,1X,A,1X,A,3(1X,I0))') nm, typ, meth, trim(ln), n1, n2, n3
    read(10) blank, krec, ints(1:6), vals
    write(*,'(11(I0,1X))') krec, ints(1:6), vals
    close(10)
  end subroutine
end program hario
)";

// Single quotes keep blanks and other special characters in a path from being interpreted by the
// shell. The path must not contain a single quote itself.
std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

class FortranInteropTest : public testing::Test {
 protected:
  void SetUp() override {
    // Skipping happens before dir_ is set, so TearDown sees an empty path and has nothing to
    // remove.
    if (std::system("command -v gfortran > /dev/null 2>&1") != 0) {
      GTEST_SKIP() << "gfortran not found: Fortran interoperability not tested";
    }
    std::random_device rd;
    // Two random numbers in the name keep test runs at the same time from sharing a directory.
    dir_ = fs::temp_directory_path() /
           ("scindor_fortran_" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir_);
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // source before gfortran reads it.
    std::ofstream(dir_ / "hario.f90") << kProgram;
    const std::string cmd = "gfortran -o " + Quote(dir_ / "hario") + " " +
                            Quote(dir_ / "hario.f90") + " > " +
                            Quote(dir_ / "compile.txt") + " 2>&1";
    ASSERT_EQ(0, std::system(cmd.c_str())) << "gfortran failed";
  }
  void TearDown() override {
    // The error_code form of remove_all reports a failure through ec rather than throwing, so a
    // failed cleanup does not fail the test.
    if (!dir_.empty()) {
      std::error_code ec;
      fs::remove_all(dir_, ec);
    }
  }

  fs::path dir_;
};

// The data go round once: Fortran writes, ReadHarFile and WriteHarFile carry them over, and
// Fortran reads the result.
TEST_F(FortranInteropTest, FortranWritesScindorReadsAndBack) {
  const std::string in = (dir_ / "in.har").string();
  const std::string out = (dir_ / "out.har").string();
  ASSERT_EQ(
      0, std::system((Quote(dir_ / "hario") + " write " + Quote(in)).c_str()));

  const std::unique_ptr<Env> env = NewPosixEnv();
  std::unique_ptr<THarFile> har;
  std::ostringstream console;
  std::string msg;
  ASSERT_TRUE(ReadHarFile(in, har, console, msg, *env)) << msg;
  EXPECT_FALSE(har->IsOldLahey);
  ASSERT_EQ(3, har->NumHeaders());
  // Headers and strings both count from 1, so this is the second string, and its padding to five
  // characters is gone.
  EXPECT_EQ("beta", (*har->At(1)->Strings)[2]);
  const float* v = har->At(2)->HeadMat.Data();
  // The sixth value is 1.5 * 6 = 9, which a float holds exactly, so comparing for equality is
  // sound.
  EXPECT_EQ(9.0f, v[5]);
  // Here the indices count from 0. The values 10, 20, 30, 40 were written column by column, so row
  // 0 of column 1 holds the third one.
  EXPECT_EQ(30, har->At(3)->IntMat->At(0, 1));

  WriteOptions options;  // as the program writes: in the file's convention
  options.default_markers = false;
  std::string bad;
  ASSERT_TRUE(
      WriteHarFile(out, "FORTEST", "now", har.get(), bad, msg, *env, options))
      << msg;

  const fs::path txt = dir_ / "read.txt";
  ASSERT_EQ(0, std::system((Quote(dir_ / "hario") + " read " + Quote(out) +
                            " > " + Quote(txt) + " 2>&1")
                               .c_str()));
  std::ifstream f(txt);
  std::stringstream got;
  got << f.rdbuf();
  // The RL header comes back as RE with a set details record that was not in the input. Its
  // unnamed sets of sizes 3 and 2 are written as Unk3 and Unk2. The numbers leading the three
  // records after it count down 3, 2, 1 to the last one. "beta" is followed by two blanks: one
  // pads it to five characters, the other separates the fields.
  EXPECT_EQ(
      "STRS 1C FULL strings from fortran 2 3 5\n"
      "1 3 3 alpha beta  gamma\n"
      "REAL RE FULL reals from fortran 7 3 2 1 1 1 1 1\n"
      "0 -1 2 Unk3 Unk2 uu 0\n"
      "3 7 3 2 1 1 1 1 1\n"
      "2 1 3 1 2 1 1 1 1 1 1 1 1 1 1\n"
      "1 1.50 3.00 4.50 6.00 7.50 9.00\n"
      "INTS 2I FULL ints from fortran 2 2 2\n"
      "1 2 2 1 2 1 2 10 20 30 40\n",
      got.str());
}

}  // namespace
}  // namespace scindor
