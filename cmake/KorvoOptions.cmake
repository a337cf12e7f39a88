# Warning and sanitizer flags shared by every target of the project.
add_library(korvo_build_flags INTERFACE)
target_compile_options(korvo_build_flags INTERFACE -Wall -Wextra)

if(KORVO_SANITIZE)
  if(NOT KORVO_SANITIZE MATCHES "^(address,undefined|undefined,address|address|undefined|thread)$")
    message(FATAL_ERROR "KORVO_SANITIZE must be address,undefined or thread, not '${KORVO_SANITIZE}'")
  endif()
  add_compile_options(-fsanitize=${KORVO_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=${KORVO_SANITIZE})
endif()

# Fuzz builds instrument the whole runtime for coverage; only the fuzz
# targets themselves link the libFuzzer driver.
if(KORVO_BUILD_FUZZERS)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
