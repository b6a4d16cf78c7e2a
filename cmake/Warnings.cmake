# Warnings on for every target of the project (not for what Debian's packages bring).
add_compile_options(
  -Wall -Wextra
  $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>
  -Wno-unused-parameter)
