// The platform side of the plug-in libraries: opened beside the program.
#include "platform/posix/dl_library_loader.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace norva {
namespace {

// Loads libagentz4.so from the build's binary directory and checks that each of the ten listed
// names resolves to a non-null symbol, that an unexported name does not, and that load from a
// directory without the library gives a false result.
TEST(DlLibraryLoader, OpensTheMailLibraryBesideTheProgramAndFindsItsTenCalls) {
  auto library = DlLibraryLoader(NORVA_BIN_DIR).load("libagentz4.so");
  ASSERT_TRUE(library);
  for (const char* name :
       {"SetDebugLevel", "InicializaceZ4Komunikace", "RychlyTestZmenVeSchrankach",
        "NactiZmenyVeSchrankach", "NactiZmenyVeSchrance", "PotvrdPreneseniZmenVeSchrance",
        "PotvrdPreneseniZmenVeSchrankach", "PosliStavovouZpravu", "ZastavAkci",
        "DeInicializaceZ4Komunikace"}) {
    EXPECT_NE(library->symbol(name), nullptr) << name;
  }
  // An unknown name gives null from symbol while the library stays loaded and usable.
  EXPECT_EQ(library->symbol("NoSuchCall"), nullptr);
  // An empty temporary directory holds no library, so this load must report failure.
  const test::TempDir empty;
  EXPECT_FALSE(DlLibraryLoader(empty.path()).load("libnorva-no-such-gateway.so"));
}

}  // namespace
}  // namespace norva
