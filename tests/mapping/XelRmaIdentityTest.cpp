// Class identity through the meta class, the exported marker, and what the shared library exports.
#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "XelRmaTestSupport.h"

using namespace xelrma_test;

TEST(Identity, NameKindAndIdentifier)
{
  const CountingOperator op(SphericalMapping);
  EXPECT_STREQ(XelRmaMappingOperator::ClassName(), "XelRmaMappingOperator");
  EXPECT_STREQ(op.IsA(), "XelRmaMappingOperator");
  EXPECT_EQ(op.IsA(), XelRmaMappingOperator::ClassName());  // the registered name itself, not a copy

  struct Case
  {
    const char* name;
    bool kind;
  } cases[] = {
    {"XelRmaMappingOperator", true},
    {"XelMappingOperator", true},
    {"XelEventSubscriber", true},
    {"XelBaseUnknown", true},
    {"XelMathTransformation", false},
    {"XelRmaMappingOperatorX", false},
    {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(op.IsAKindOf(c.name) != 0, c.kind) << c.name;
  EXPECT_EQ(op.IsAKindOf(nullptr), 0);

  XelMetaClass* meta = XelRmaMappingOperator::MetaObject();
  ASSERT_NE(meta, nullptr);
  EXPECT_EQ(op.GetMetaObject(), meta);
  EXPECT_EQ(XelRmaMappingOperator::MetaObject(), meta);
  EXPECT_EQ(meta->GetBaseMetaClass(), XelMappingOperator::MetaObject());
  EXPECT_EQ(meta->GetTypeOfClass(), TypeOfClassImplementation);
  EXPECT_STREQ(meta->GetExtendedClassName(), "XelNull");
  EXPECT_STREQ(meta->GetFrameworkName(), "RenderingMaterial");
  EXPECT_EQ(meta->GetInstanceSize(), static_cast<long>(sizeof(XelRmaMappingOperator)));
  EXPECT_EQ(&XelRmaMappingOperator::ClassId(), &XelRmaMappingOperator::ClassId());
  EXPECT_EQ(&XelRmaMappingOperator::ClassId(), &meta->GetClassId());
  EXPECT_NE(XelRmaMappingOperator::ClassId(), XelMappingOperator::MetaObject()->GetClassId());
  EXPECT_EQ(XelRmaMappingOperator::CreateItself(), nullptr);
}

TEST(Identity, InterfaceQueriesFollowTheClassChain)
{
  auto* op = new XelRmaMappingOperator;
  void* found = nullptr;
  EXPECT_EQ(op->QueryInterface("XelMappingOperator", &found), XelOK);
  EXPECT_EQ(found, op);
  EXPECT_EQ(op->QueryInterface(XelRmaMappingOperator::ClassId(), &found), XelOK);
  EXPECT_EQ(op->GetRefCount(), 3u);  // each successful query adds a reference
  EXPECT_EQ(op->QueryInterface("XelMathPoint", &found), XelNoInterface);
  EXPECT_EQ(found, nullptr);
  op->Release();
  op->Release();
  EXPECT_EQ(op->Release(), 0u);
}

TEST(ExportedMarker, FoundUnderItsUndecoratedName)
{
  EXPECT_EQ(QUORVEN_ZEPH2_INTERNAL_XelRmaMapping(), 1);
  void* library = dlopen(XELRMA_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  using Marker = int (*)();
  const auto marker = reinterpret_cast<Marker>(dlsym(library, "QUORVEN_ZEPH2_INTERNAL_XelRmaMapping"));
  ASSERT_NE(marker, nullptr) << dlerror();
  EXPECT_EQ(marker(), 1);
  dlclose(library);
}

namespace
{
// The names of the symbols that an ELF64 shared library defines in its dynamic symbol table.
std::vector<std::string> DefinedDynamicSymbols(const char* path)
{
  std::ifstream file(path, std::ios::binary);
  const std::vector<char> image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> names;
  if (image.size() < sizeof(Elf64_Ehdr))
    return names;
  const auto* header = reinterpret_cast<const Elf64_Ehdr*>(image.data());
  const auto* sections = reinterpret_cast<const Elf64_Shdr*>(image.data() + header->e_shoff);
  for (int i = 0; i < header->e_shnum; ++i)
  {
    if (sections[i].sh_type != SHT_DYNSYM)
      continue;
    const char* strings = image.data() + sections[sections[i].sh_link].sh_offset;
    const auto* symbols = reinterpret_cast<const Elf64_Sym*>(image.data() + sections[i].sh_offset);
    const size_t count = sections[i].sh_size / sizeof(Elf64_Sym);
    for (size_t k = 1; k < count; ++k)
    {
      const int binding = ELF64_ST_BIND(symbols[k].st_info);
      if (symbols[k].st_shndx != SHN_UNDEF && (binding == STB_GLOBAL || binding == STB_WEAK))
        names.emplace_back(strings + symbols[k].st_name);
    }
  }
  return names;
}

std::string Demangled(const std::string& name)
{
  int status = 0;
  char* text = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
  std::string result = status == 0 && text ? text : name;
  std::free(text);
  return result;
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }
}  // namespace

TEST(ExportedSymbols, OnlyWhatCarriesTheExportMacro)
{
  const std::vector<std::string> names = DefinedDynamicSymbols(XELRMA_LIBRARY_FILE);
  ASSERT_FALSE(names.empty());
  bool marker = false, frame = false, table = false, operatorClass = false;
  for (const std::string& raw : names)
  {
    const std::string name = Demangled(raw);
    if (StartsWith(raw, "__odr_asan") || StartsWith(raw, "__asan") || StartsWith(raw, "__ubsan"))
      continue;  // added by a sanitizer build's instrumentation, not by the library
    const bool exported = StartsWith(name, "XelRmaMappingOperator::") ||
                          StartsWith(name, "vtable for XelRmaMappingOperator") ||
                          StartsWith(name, "typeinfo for XelRmaMappingOperator") ||
                          StartsWith(name, "typeinfo name for XelRmaMappingOperator") ||
                          StartsWith(name, "ComputeProjectionTransformation(") ||
                          StartsWith(name, "ComputeAdaptiveTransformations(") ||
                          StartsWith(name, "XelRmaPreparedCall::") || StartsWith(name, "XelRmaPreparedMeshCall::") ||
                          StartsWith(name, "XelRmaTaskRunner::") || name == "vtable for XelRmaTaskRunner" ||
                          name == "typeinfo for XelRmaTaskRunner" || name == "typeinfo name for XelRmaTaskRunner" ||
                          StartsWith(name, "XelRmaInstructionSet(") || name == "QUORVEN_ZEPH2_INTERNAL_XelRmaMapping";
    EXPECT_TRUE(exported) << "exported without the export macro: " << name;
    marker |= name == "QUORVEN_ZEPH2_INTERNAL_XelRmaMapping";
    frame |= StartsWith(name, "ComputeProjectionTransformation(");
    table |= StartsWith(name, "ComputeAdaptiveTransformations(");
    operatorClass |= StartsWith(name, "XelRmaMappingOperator::ComputeTextureCoordinates(");
  }
  EXPECT_TRUE(marker && frame && table && operatorClass);
}

// The math layer exports its classes and free functions, all named Xel..., and nothing it merely
// uses: no standard-library template instance, no libquadmath function.
TEST(ExportedSymbols, MathLayerExportsOnlyItsOwnNames)
{
  const std::vector<std::string> names = DefinedDynamicSymbols(XELMATH_LIBRARY_FILE);
  ASSERT_FALSE(names.empty());
  bool wide = false;
  for (const std::string& raw : names)
  {
    const std::string name = Demangled(raw);
    if (StartsWith(raw, "__odr_asan") || StartsWith(raw, "__asan") || StartsWith(raw, "__ubsan"))
      continue;  // added by a sanitizer build's instrumentation, not by the library
    EXPECT_TRUE(StartsWith(name, "Xel")) << "exported without the export macro: " << name;
    wide |= StartsWith(name, "XelArctangent2Checked(");
  }
  EXPECT_TRUE(wide) << "the 128-bit arctangent is not exported";
}
