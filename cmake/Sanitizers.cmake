# The test build runs with AddressSanitizer and UndefinedBehaviorSanitizer so that
# a memory fault fails a test instead of passing silently; ThreadSanitizer is a
# separate build for race checks.
if(KELTA_SANITIZE AND KELTA_TSAN)
  message(FATAL_ERROR "KELTA_SANITIZE and KELTA_TSAN cannot be combined")
endif()
if(KELTA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(KELTA_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
