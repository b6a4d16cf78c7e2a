# LLVM's linker where Debian's lld is installed: it links the many test programs
# in a fraction of the time and memory of the default linker.
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=lld" KELTA_HAVE_LLD)
if(KELTA_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()
