# Compiles one read of a configuration key with the real header: a key of the table read as its
# kind must compile, a misspelt key or one read as another kind must not.
#   -DCXX=compiler -DINCLUDE=dir -DKEY_TYPE=BoolConfigKey -DKEY=name -DEXPECT=compiles|fails
set(source "${CMAKE_CURRENT_BINARY_DIR}/config_key_${KEY_TYPE}_${KEY}.cpp")
if(KEY_TYPE STREQUAL "ChangedKeys")
  # A listener's question to an announcement of changed keys.
  file(WRITE "${source}" "#include \"kessa/app/controller/config_keys.hpp\"\nusing namespace kessa::app::controller;\nint main() { return ChangedKeys{}.contains(\"${KEY}\"); }\n")
else()
  file(WRITE "${source}" "#include \"kessa/app/controller/config_keys.hpp\"\nusing namespace kessa::app::controller;\nconstexpr ${KEY_TYPE} key(\"${KEY}\");\nint main() { return key.name().empty(); }\n")
endif()
execute_process(COMMAND ${CXX} -std=c++20 -fsyntax-only -I${INCLUDE} ${source}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(EXPECT STREQUAL "compiles" AND NOT result EQUAL 0)
  message(FATAL_ERROR "${KEY_TYPE}(\"${KEY}\") should compile:\n${output}")
elseif(EXPECT STREQUAL "fails" AND result EQUAL 0)
  message(FATAL_ERROR "${KEY_TYPE}(\"${KEY}\") compiled, but the key is not in the table as that kind")
endif()
