// The game program. Its shell (window, main loop, menus, races) is not built yet; until then the
// program says so and ends.
#include <cstdio>

int main() {
  std::printf("Tarvex: the game shell is not built yet; see README.md for what works so far.\n");
  return 0;
}
