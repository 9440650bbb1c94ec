// libZolvane.so is made of its areas' static libraries (see CMakeLists.txt); the exported
// functions live in those areas. This unit only gives the shared library a source of its own.
