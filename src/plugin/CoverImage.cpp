/*
 * Decodes an in-memory picture into a top-down 32-bit DIB section, scaled to fit a box, through
 * the Windows Imaging Component. DecodeCover loads ole32 at run time, initialises COM on the
 * calling thread and passes CoCreateInstance to Decode. Decode chains the factory, memory stream,
 * decoder, first frame, scaler and format converter; each step runs only if every earlier one
 * succeeded. It then copies the pixels into the bitmap and releases every COM object it created,
 * whatever the outcome. DecodeCover balances its COM initialisation and frees ole32 before
 * returning.
 */
#include "plugin/CoverImage.h"

#include <objbase.h>
#include <wincodec.h>

namespace {

// The imaging component's identifiers as Windows Vista registers them (a newer SDK's
// CLSID_WICImagingFactory names a class Vista lacks).
constexpr CLSID kImagingFactory = {0xcacaf262, 0x9370, 0x4615,
                                   {0xa1, 0x3b, 0x9f, 0x55, 0x39, 0xda, 0x4c, 0x0a}};
constexpr IID kImagingFactoryInterface = {0xec5ec8a9, 0xc395, 0x4314,
                                          {0x9c, 0x77, 0x54, 0xd7, 0xa9, 0x35, 0xff, 0x70}};
constexpr GUID kBgr32 = {0x6fddc324, 0x4e03, 0x4bfe,
                         {0xb1, 0x85, 0x3d, 0x77, 0x76, 0x8d, 0xc9, 0x0e}};

// Pointer types for the ole32 functions looked up by name, so ole32 is loaded only when a cover is
// decoded.
typedef HRESULT(WINAPI* CoInitializeExFn)(void*, DWORD);
typedef void(WINAPI* CoUninitializeFn)();
typedef HRESULT(WINAPI* CoCreateInstanceFn)(REFCLSID, IUnknown*, DWORD, REFIID, void**);

// A pointer never set stays null and is skipped, so the same cleanup serves a failure at any step.
template <typename T>
void Release(T*& object) {
    if (object != nullptr) object->Release();
    object = nullptr;
}

// The decode proper, COM initialised on this thread.
HBITMAP Decode(CoCreateInstanceFn create, const uint8_t* data, uint32_t size, int boxWidth,
               int boxHeight) {
    IWICImagingFactory* factory = nullptr;
    IWICStream* stream = nullptr;
    IWICBitmapDecoder* decoder = nullptr;
    IWICBitmapFrameDecode* frame = nullptr;
    IWICBitmapScaler* scaler = nullptr;
    IWICFormatConverter* converter = nullptr;
    HBITMAP bitmap = nullptr;
    UINT width = 0, height = 0;
    // A zero width or height counts as failure, which keeps the divisions below from dividing by
    // zero.
    bool ok = SUCCEEDED(create(kImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                               kImagingFactoryInterface, reinterpret_cast<void**>(&factory))) &&
              SUCCEEDED(factory->CreateStream(&stream)) &&
              SUCCEEDED(stream->InitializeFromMemory(const_cast<BYTE*>(data), size)) &&
              SUCCEEDED(factory->CreateDecoderFromStream(
                  stream, nullptr, WICDecodeMetadataCacheOnDemand, &decoder)) &&
              SUCCEEDED(decoder->GetFrame(0, &frame)) &&
              SUCCEEDED(frame->GetSize(&width, &height)) && width > 0 && height > 0;
    // The largest size inside the box with the picture's proportions.
    UINT shownWidth = UINT(boxWidth), shownHeight = UINT(boxHeight);
    if (ok) {
        // Compares proportions by cross-multiplying in 64 bits. For example, an 800x600 picture in
        // a 200x200 box gives 160000 > 120000, so the width is bound and the height becomes
        // 600*200/800 = 150, shown as 200x150.
        if (uint64_t(width) * UINT(boxHeight) > uint64_t(height) * UINT(boxWidth)) {
            shownHeight = UINT(uint64_t(height) * UINT(boxWidth) / width);
        } else {
            shownWidth = UINT(uint64_t(width) * UINT(boxHeight) / height);
        }
        // Very thin pictures round to zero: 1000x1 in a 100x100 box gives a height of 100/1000 =
        // 0, raised to 1.
        if (shownWidth == 0) shownWidth = 1;
        if (shownHeight == 0) shownHeight = 1;
    }
    // The converter is the last link, and its rows are copied straight into the DIB at 4 bytes per
    // pixel.
    ok = ok && SUCCEEDED(factory->CreateBitmapScaler(&scaler)) &&
         SUCCEEDED(scaler->Initialize(frame, shownWidth, shownHeight,
                                      WICBitmapInterpolationModeFant)) &&
         SUCCEEDED(factory->CreateFormatConverter(&converter)) &&
         SUCCEEDED(converter->Initialize(scaler, kBgr32, WICBitmapDitherTypeNone, nullptr, 0.0,
                                         WICBitmapPaletteTypeCustom));
    if (ok) {
        BITMAPINFO info = {};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = LONG(shownWidth);
        info.bmiHeader.biHeight = -LONG(shownHeight);  // top-down rows, as the component gives
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        // bits points into memory owned by the bitmap, so deleting the bitmap frees it too.
        bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        const UINT stride = shownWidth * 4;
        // If the copy fails, the bitmap is deleted and the caller gets null rather than unfilled
        // pixels.
        if (bitmap != nullptr &&
            FAILED(converter->CopyPixels(nullptr, stride, stride * shownHeight,
                                         static_cast<BYTE*>(bits)))) {
            DeleteObject(bitmap);
            bitmap = nullptr;
        }
    }
    // Released in the reverse order of creation.
    Release(converter);
    Release(scaler);
    Release(frame);
    Release(decoder);
    Release(stream);
    Release(factory);
    return bitmap;
}

}  // namespace

HBITMAP DecodeCover(const uint8_t* data, uint32_t size, int width, int height) {
    // Bad arguments are rejected before anything is loaded.
    if (data == nullptr || size == 0 || width <= 0 || height <= 0) return nullptr;
    const HMODULE ole = LoadLibraryA("ole32.dll");
    if (ole == nullptr) return nullptr;
    // Casting through void(*)() avoids a direct cast between unrelated function pointer types.
    const auto initialize = reinterpret_cast<CoInitializeExFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(ole, "CoInitializeEx")));
    const auto uninitialize = reinterpret_cast<CoUninitializeFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(ole, "CoUninitialize")));
    const auto create = reinterpret_cast<CoCreateInstanceFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(ole, "CoCreateInstance")));
    HBITMAP bitmap = nullptr;
    if (initialize != nullptr && uninitialize != nullptr && create != nullptr) {
        // The host may have initialised COM on its thread already, in either model: the imaging
        // component works in both, and only a successful call here is undone here.
        const HRESULT started = initialize(nullptr, COINIT_APARTMENTTHREADED);
        bitmap = Decode(create, data, size, width, height);
        // S_FALSE, returned when COM was already initialised in the same model, counts as success
        // and still needs its own CoUninitialize.
        if (SUCCEEDED(started)) uninitialize();
    }
    // The bitmap is a GDI object, so it stays valid after ole32 is freed.
    FreeLibrary(ole);
    return bitmap;
}
