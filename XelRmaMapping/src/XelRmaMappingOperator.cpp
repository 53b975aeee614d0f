// The operator's state: construction, copy, assignment and destruction, the parameter setters with
// their change tests and notifications, the getters, and the class identity.

#include "XelRmaMappingOperator.h"

#include <cmath>

#include "XelMathCorrectlyRounded.h"
#include "XelRmaProjection.h"
#include "XelRmaTexturePlacement.h"

namespace
{
float Offset(float translation) { return static_cast<float>(double(translation) - 0.5); }
// The correctly rounded double of the sine and cosine, rounded to float.
float Sine(float radians) { return XelSineToFloat(double(radians)); }
float Cosine(float radians) { return XelCosineToFloat(double(radians)); }
}  // namespace

// ---- lifecycle --------------------------------------------------------------------------------

XelRmaMappingOperator::XelRmaMappingOperator(XelMappingType type) : XelMappingOperator(), _Type(type) {}

// Copies the source without sending XelMaterialChanged from this body. Size and adaptive
// coefficient are read as fields; GetAdaptiveCoeff is not const, so it could not be called on the
// const source.
XelRmaMappingOperator::XelRmaMappingOperator(const XelRmaMappingOperator& source)
  : XelMappingOperator(source), _Type(source.GetType())
{
  _FlipS = source.GetFlipS();
  _FlipT = source.GetFlipT();
  _ScaleS = source.GetScaleS();
  _ScaleT = source.GetScaleT();
  _TranslationS = source.GetTranslationS();
  _TranslationT = source.GetTranslationT();
  _Rotation = source.GetRotation();
  // The held values follow from what was read, not from the source's own held values.
  _SinRotation = Sine(_Rotation);
  _CosRotation = Cosine(_Rotation);
  _OffsetS = Offset(_TranslationS);
  _OffsetT = Offset(_TranslationT);
  _Size = source._Size;
  _MappingTransfo = source.GetMatrix();
  // Derived from the transformation assigned just above, so the two lines must keep this order for
  // _MappingMatrix to describe the same mapping.
  _MappingTransfo.GetMatrix(_MappingMatrix);
  _AdaptiveCoeff = source._AdaptiveCoeff;
  _UseNormal = source.GetUseNormal();
  // Each operator owns its table and deletes it in the destructor; copying the pointer instead
  // would free the same array twice.
  _AdaptiveTransfos = CopyAdaptiveTable(source);
}

// Takes the held sine, cosine and offsets directly from the source, where the copy constructor
// computes them again. Any field added to the class has to be added to both.
XelRmaMappingOperator& XelRmaMappingOperator::operator=(const XelRmaMappingOperator& source)
{
  // Without this test, self-assignment would delete the table below and then copy from the freed
  // array.
  if (this == &source)
    return *this;
  XelMappingOperator::operator=(source);
  _FlipS = source._FlipS;
  _FlipT = source._FlipT;
  _MappingTransfo = source._MappingTransfo;
  _MappingMatrix = source._MappingMatrix;
  _Type = source._Type;
  _ScaleS = source._ScaleS;
  _ScaleT = source._ScaleT;
  _TranslationS = source._TranslationS;
  _TranslationT = source._TranslationT;
  _OffsetS = source._OffsetS;
  _OffsetT = source._OffsetT;
  _Rotation = source._Rotation;
  _SinRotation = source._SinRotation;
  _CosRotation = source._CosRotation;
  _Size = source._Size;
  _AdaptiveCoeff = source._AdaptiveCoeff;
  _UseNormal = source._UseNormal;
  // The old table goes first; the copy is built from the source's table and coefficient alone, so
  // nothing here still needs it.
  delete[] _AdaptiveTransfos;
  _AdaptiveTransfos = CopyAdaptiveTable(source);
  return *this;
}

XelRmaMappingOperator::~XelRmaMappingOperator()
{
  delete[] _AdaptiveTransfos;
  _AdaptiveTransfos = nullptr;
}

// Returns a new array that the caller owns and releases with delete[], or null when the source has
// no table or the allocation fails.
XelMathTransformation* XelRmaMappingOperator::CopyAdaptiveTable(const XelRmaMappingOperator& source)
{
  if (!source._AdaptiveTransfos)
    return nullptr;
  // 2*E*E entries for the source's coefficient: a table left idle by a coefficient of 0 is copied
  // as a table of no entries.
  XelMathTransformation* copy = AllocateAdaptiveTable(source._AdaptiveCoeff);
  if (!copy)
    return nullptr;  // out of memory: the copy goes without a table and maps type 5 as type 4
  // The count grows with the square of the coefficient: 3 gives 18 entries, while 32768 gives
  // 2147483648, one more than a 32-bit int holds, hence the wide counter.
  const long long count = AdaptiveTableLength(source._AdaptiveCoeff);
  for (long long i = 0; i < count; ++i)
    copy[i] = source._AdaptiveTransfos[i];
  return copy;
}

// Returns a snapshot by value, so later setter calls do not reach a placement already taken. It
// uses the held sine, cosine and offsets and does no trigonometry of its own.
XelRmaTexturePlacement XelRmaMappingOperator::TexturePlacement() const
{
  // The values are matched to the struct's fields by position, cosine before sine; swapping two
  // floats would still compile and give a wrong placement.
  return XelRmaTexturePlacement{_FlipS,
                                _FlipT,
                                _CosRotation,
                                _SinRotation,
                                XelRmaTexturePlacement::Divisor(_ScaleS),
                                XelRmaTexturePlacement::Divisor(_ScaleT),
                                _OffsetS,
                                _OffsetT};
}

// ---- setters ----------------------------------------------------------------------------------

void XelRmaMappingOperator::SetType(XelMappingType type)
{
  if (type == _Type)
    return;
  _Type = type;
  if (_Type == AdaptiveMapping && !_AdaptiveTransfos)
    ComputeAdaptiveTransfo();
  SendMaterialNotification(XelMaterialChanged);
}

// Stores the inverse of the argument, so GetMatrix does not give back what was passed here;
// feeding its result to this setter would invert it again. There is no change test: each call
// notifies, even when the placement is singular.
void XelRmaMappingOperator::SetMatrix(const XelMathTransformation& placement)
{
  placement.Inverse(_MappingTransfo);  // a singular placement leaves the mapping transformation as it was
  _MappingTransfo.GetMatrix(_MappingMatrix);
  if (_Type == AdaptiveMapping)
    ComputeAdaptiveTransfo();
  SendMaterialNotification(XelMaterialChanged);
}

void XelRmaMappingOperator::SetFlipS(unsigned char flip)
{
  // The flag is compared as a raw byte, so going from 1 to 2 counts as a change and notifies.
  if (flip == _FlipS)
    return;
  _FlipS = flip;
  SendMaterialNotification(XelMaterialChanged);
}

void XelRmaMappingOperator::SetFlipT(unsigned char flip)
{
  if (flip == _FlipT)
    return;
  _FlipT = flip;
  SendMaterialNotification(XelMaterialChanged);
}

void XelRmaMappingOperator::SetScaleS(float scale)
{
  // The comparison with 0 also catches -0.0f, while negative scales pass. A refused value keeps
  // the old scale and sends no notification.
  if (scale == _ScaleS || scale == 0.0f)
    return;  // a scale divides s: 0 is refused
  _ScaleS = scale;
  SendMaterialNotification(XelMaterialChanged);
}

void XelRmaMappingOperator::SetScaleT(float scale)
{
  if (scale == _ScaleT || scale == 0.0f)
    return;
  _ScaleT = scale;
  SendMaterialNotification(XelMaterialChanged);
}

void XelRmaMappingOperator::SetSize(float size)
{
  if (size == _Size)
    return;
  _Size = size;
  SendMaterialNotification(XelMaterialChanged);
}

void XelRmaMappingOperator::SetTranslationS(float translation)
{
  if (translation == _TranslationS)
    return;
  _TranslationS = translation;
  // The offset is refreshed before the notification, so a listener that asks for the placement
  // gets the new translation.
  _OffsetS = Offset(translation);
  SendMaterialNotification(XelMaterialChanged);
}

void XelRmaMappingOperator::SetTranslationT(float translation)
{
  if (translation == _TranslationT)
    return;
  _TranslationT = translation;
  _OffsetT = Offset(translation);
  SendMaterialNotification(XelMaterialChanged);
}

// The angle is kept as given, not reduced to one turn. Sine and cosine are held beside it and must
// change with it, because TexturePlacement reads only those two.
void XelRmaMappingOperator::SetRotation(float radians)
{
  if (radians == _Rotation)
    return;
  _Rotation = radians;
  _SinRotation = Sine(radians);
  _CosRotation = Cosine(radians);
  SendMaterialNotification(XelMaterialChanged);
}

void XelRmaMappingOperator::SetAdaptiveCoeff(int coefficient)
{
  if (coefficient == _AdaptiveCoeff)
    return;
  _AdaptiveCoeff = coefficient;
  // Runs for every mapping type, after the new coefficient is stored. CopyAdaptiveTable takes the
  // table's length from the coefficient, so going from 2 to 3 without rebuilding would make a copy
  // read 18 entries from an array of 8.
  ComputeAdaptiveTransfo();
  SendMaterialNotification(XelMaterialChanged);
}

void XelRmaMappingOperator::SetUseNormal(unsigned char useNormal)
{
  if (useNormal == _UseNormal)
    return;
  _UseNormal = useNormal;
  SendMaterialNotification(XelMaterialChanged);
}

// ---- getters ----------------------------------------------------------------------------------

XelMappingType XelRmaMappingOperator::GetType() const { return _Type; }
// Returns a copy of the inverted placement that SetMatrix stored.
XelMathTransformation XelRmaMappingOperator::GetMatrix() const { return _MappingTransfo; }
unsigned char XelRmaMappingOperator::GetFlipS() const { return _FlipS; }
unsigned char XelRmaMappingOperator::GetFlipT() const { return _FlipT; }
float XelRmaMappingOperator::GetScaleS() const { return _ScaleS; }
float XelRmaMappingOperator::GetScaleT() const { return _ScaleT; }
float XelRmaMappingOperator::GetSize() const { return _Size; }
float XelRmaMappingOperator::GetTranslationS() const { return _TranslationS; }
float XelRmaMappingOperator::GetTranslationT() const { return _TranslationT; }
float XelRmaMappingOperator::GetRotation() const { return _Rotation; }
int XelRmaMappingOperator::GetAdaptiveCoeff() { return _AdaptiveCoeff; }
unsigned char XelRmaMappingOperator::GetUseNormal() const { return _UseNormal; }

// ---- class identity -------------------------------------------------------------------------

std::atomic<XelMetaClass*> XelRmaMappingOperator::meta_object{nullptr};

// Looks the class description up on first use and keeps the pointer for later calls. No lock is
// taken: threads that arrive together before the first store each do the lookup and store their
// result.
XelMetaClass* XelRmaMappingOperator::MetaObject()
{
  // Pairs with the release store below: a thread that sees the pointer also sees what was written
  // to the object before it was published.
  XelMetaClass* meta = meta_object.load(std::memory_order_acquire);
  if (meta)
    return meta;
  XelMetaClass* base = XelMappingOperator::MetaObject();
  meta = fct_RetrieveMetaObject("XelRmaMappingOperator", TypeOfClassImplementation, base, "XelNull",
                                "RenderingMaterial", static_cast<long>(sizeof(XelRmaMappingOperator)));
  meta_object.store(meta, std::memory_order_release);
  return meta;
}

XelMetaClass* XelRmaMappingOperator::GetMetaObject() const { return MetaObject(); }
const char* XelRmaMappingOperator::ClassName() { return MetaObject()->IsA(); }
const char* XelRmaMappingOperator::IsA() const { return ClassName(); }
int XelRmaMappingOperator::IsAKindOf(const char* className) const { return MetaObject()->IsAKindOf(className); }
const _GUID& XelRmaMappingOperator::ClassId() { return MetaObject()->GetClassId(); }
// Gives null, so callers cannot get an instance this way and have to use a constructor.
XelBaseUnknown* XelRmaMappingOperator::CreateItself() { return nullptr; }

int QUORVEN_ZEPH2_INTERNAL_XelRmaMapping() { return 1; }
