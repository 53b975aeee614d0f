# Compile options shared by every target of the project.
function(xelrma_target_options target)
  set_target_properties(${target} PROPERTIES
    CXX_STANDARD 17
    CXX_STANDARD_REQUIRED ON
    CXX_EXTENSIONS OFF
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    POSITION_INDEPENDENT_CODE ON)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
    if(XELRMA_WARNINGS_AS_ERRORS)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endif()
endfunction()

# Fused multiply-adds change results: every product and sum must round on its own, in the
# library and in anything that inlines the math layer's products.
# GCC 12's basic-block (SLP) vectorizer also drops the rounding of a double to float when the
# float is widened again right away, as the texture placement does between its rotation and its
# division (static_cast<float>(a*b - c*d) then double(...)): the pass is turned off so that every
# rounding point the formulas name stays in the generated code.
function(xelrma_exact_arithmetic target scope)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} ${scope} -ffp-contract=off)
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} ${scope} -fno-tree-slp-vectorize)
  endif()
endfunction()
