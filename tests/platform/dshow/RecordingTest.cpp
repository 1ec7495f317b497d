/*
 * Drives a DirectShow recording graph, fed by a virtual camera and an optional virtual microphone,
 * and checks the WMV files the ASF writer leaves behind. Each test builds the graph with Build
 * from a profile given as XML. Record then runs it with the capture stream held back, releases the
 * stream and lets it record. The timed release and the timed stop bound the file's expected
 * duration. Files are checked with the media probe and by decoding every frame; a file-write hook,
 * cleared in TearDown, lets one test make the disk refuse bytes, and a parameterised suite checks
 * which profiles the profile manager loads.
 */
#include "GraphFixture.h"
#include "MediaProbe.h"

#include "platform/dshow/FileWriteHook.h"
#include "platform/win/CString.h"
#include "platform/win/LastError.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <unistd.h>

using namespace dshow_testing;
using namespace std::chrono_literals;
using platform::VirtualCamera;
using platform::VirtualCameraConfig;
using platform::VirtualMicrophone;

namespace
{
// The largest REFERENCE_TIME: given to ControlStream as a start time it holds a stream back
// indefinitely, and as a stop time it lets the stream run with no set end.
constexpr REFERENCE_TIME kMaxTime = 0x7FFFFFFFFFFFFFFFLL;

/// The recording graph as the capture graph builds it: camera and microphone, Smart Tee, encoder DMO
/// configured but left with its output unconnected, ASF writer with the profile, preview branch.
class RecordingTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The camera offers only 640x480 and 320x240, so a profile of any other size, such as the
        // 1280x960 of the interpolated test, gets frames of a size the camera does not deliver.
        VirtualCameraConfig config;
        config.sizes = {{640, 480}, {320, 240}};
        m_camera = VirtualCamera::Create(config);
        m_microphone = VirtualMicrophone::Create("Test Microphone");
    }
    void TearDown() override
    {
        // An empty hook returns file writes to the plain system call, so the byte budget of the
        // full-disk test never reaches a later test.
        platform::dshow::SetFileWriteHook({});
        m_preview.TearDown();
    }

    // Adds every filter to a fresh graph and connects them in the order the capture graph builder
    // uses. An ASSERT here returns only from Build, so callers wrap it in ASSERT_NO_FATAL_FAILURE
    // and then check HasFailure before going on.
    void Build(const std::wstring& profileXml, bool withMicrophone = true)
    {
        m_file = (m_dir / "Vid-001.wmv").string();
        // Releases the graph of any earlier Build before a new one is created into the same slot.
        m_preview.graph = nullptr;
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                   m_preview.graph.PutVoid()),
                  S_OK);
        IGraphBuilder* graph = m_preview.graph.Get();
        m_preview.control = m_preview.graph.As<IMediaControl>(IID_IMediaControl);
        m_preview.events = m_preview.graph.As<IMediaEventEx>(IID_IMediaEventEx);
        m_camera.get();
        m_preview.camera =
            BindFilter(AwaitMoniker(CLSID_VideoInputDeviceCategory, m_camera->DevicePath()).Get());
        ASSERT_TRUE(m_preview.camera);
        Add(graph, m_preview.camera.Get(), L"Brevicam Virtual Camera");
        m_preview.renderer = MakeFilter(CLSID_VideoMixingRenderer9);
        Add(graph, m_preview.renderer.Get(), L"Video Renderer");
        // The VMR-9 accepts its rendering mode only before its pins connect, so windowless mode is
        // set here, ahead of any RenderStream.
        m_preview.renderer.As<IVMRFilterConfig9>(IID_IVMRFilterConfig9)
            ->SetRenderingMode(VMR9Mode_Windowless);
        m_preview.windowless = m_preview.renderer.As<IVMRWindowlessControl9>(IID_IVMRWindowlessControl9);
        ComPtr<IBaseFilter> converter = MakeFilter(CLSID_Colour);
        Add(graph, converter.Get(), L"Color Space Converter");
        ComPtr<IBaseFilter> microphone;
        if (withMicrophone)
        {
            microphone = BindFilter(AwaitMoniker(CLSID_AudioInputDeviceCategory, "Test Microphone").Get());
            ASSERT_TRUE(microphone);
            Add(graph, microphone.Get(), L"Test Microphone");
        }
        ComPtr<IBaseFilter> tee = MakeFilter(CLSID_SmartTee);
        Add(graph, tee.Get(), L"Smart Tee");
        ComPtr<IBaseFilter> encoder = MakeFilter(CLSID_DMOWrapperFilter);
        auto wrapper = encoder.As<IDMOWrapperFilter>(IID_IDMOWrapperFilter);
        ASSERT_EQ(wrapper->Init(CLSID_CWMV8EncMediaObject, DMOCATEGORY_VIDEO_ENCODER), S_OK);
        Add(graph, encoder.Get(), L"WMV8DMO Encoder");
        m_writer = MakeFilter(CLSID_WMAsfWriter);
        Add(graph, m_writer.Get(), L"ASF Writer");

        // The profile loaded from XML decides the writer's input pins and the streams of the file;
        // a profile the manager refuses fails the build here, before any pin is connected.
        ComPtr<IWMProfileManager> manager;
        ASSERT_EQ(WMCreateProfileManager(manager.Put()), S_OK);
        ComPtr<IWMProfile> profile;
        ASSERT_EQ(manager->LoadProfileByData(profileXml.c_str(), profile.Put()), S_OK);
        ASSERT_EQ(
            m_writer.As<IConfigAsfWriter>(IID_IConfigAsfWriter)->ConfigureFilterUsingProfile(profile.Get()),
            S_OK);

        ASSERT_EQ(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_ICaptureGraphBuilder2, m_preview.builder.PutVoid()),
                  S_OK);
        ICaptureGraphBuilder2* builder = m_preview.builder.Get();
        builder->SetFiltergraph(graph);
        // Tried first for a camera that has an interleaved stream; its result is ignored, and the
        // plain video stream below must connect.
        builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Interleaved, m_preview.camera.Get(), nullptr,
                              tee.Get());
        ASSERT_EQ(builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, m_preview.camera.Get(),
                                        nullptr, tee.Get()),
                  S_OK);
        if (microphone)
        {
            // Audio goes straight from the microphone to the ASF writer with no tee; without a
            // microphone the writer gets video alone.
            ASSERT_EQ(builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, microphone.Get(),
                                            nullptr, m_writer.Get()),
                      S_OK);
        }
        ComPtr<IPin> capture = Pin(tee.Get(), L"Capture");
        ASSERT_TRUE(capture);
        std::wstring wide = platform::Utf8ToWide(m_file);
        ASSERT_EQ(m_writer.As<IFileSinkFilter>(IID_IFileSinkFilter)->SetFileName(wide.c_str(), nullptr),
                  S_OK);
        // Connecting the Smart Tee's capture pin to the encoder makes the encoder settle on an
        // input type, which EncoderTakesTheRecordingSettings later reads back with
        // GetInputCurrentType.
        ASSERT_EQ(graph->ConnectDirect(capture.Get(), Pin(encoder.Get(), L"in0").Get(), nullptr), S_OK);
        // The probe: the capture pin's side of the encoder link is dropped, the encoder's side stays.
        AM_MEDIA_TYPE probed{};
        ASSERT_EQ(capture->ConnectionMediaType(&probed), S_OK);
        FreeMediaType(probed);
        // Only the tee's pin is disconnected: the encoder's input keeps its connection and type,
        // while the capture pin becomes free to connect to the writer's video input.
        ASSERT_EQ(capture->Disconnect(), S_OK);
        ComPtr<IPin> videoInput;
        ASSERT_EQ(m_writer->FindPin(L"Video Input 01", videoInput.Put()), S_OK);
        ASSERT_EQ(graph->ConnectDirect(capture.Get(), videoInput.Get(), nullptr), S_OK);
        // The preview branch runs through the colour space converter into the windowless renderer,
        // so a preview frame can be captured while the file is being written.
        ASSERT_EQ(builder->RenderStream(nullptr, &MEDIATYPE_Video, Pin(tee.Get(), L"Preview").Get(),
                                        converter.Get(), m_preview.renderer.Get()),
                  S_OK);
    }

    /// Runs with the file stream held back, releases it after `holdMs`, records for `recordMs`; the span of
    /// the release, where the file starts.
    testing_support::CallSpan Record(int holdMs, int recordMs)
    {
        testing_support::CallSpan release;
        RecordInto(holdMs, recordMs, &release);
        return release;
    }
    // Hands the release span back through a pointer, since gtest's ASSERT macros may only be used
    // in functions that return void.
    void RecordInto(int holdMs, int recordMs, testing_support::CallSpan* release)
    {
        // A start time of never: the graph runs and previews, but the capture stream to the writer
        // is held back, so no file exists yet, as the check after the hold confirms.
        REFERENCE_TIME never = kMaxTime;
        ASSERT_EQ(
            m_preview.builder->ControlStream(&PIN_CATEGORY_CAPTURE, nullptr, nullptr, &never, nullptr, 0, 0),
            S_OK);
        ASSERT_EQ(RunUntilPlaying(m_preview.control.Get()), S_OK);
        std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
        EXPECT_FALSE(std::filesystem::exists(m_file));
        HRESULT released = E_FAIL;
        *release = testing_support::Timed(
            [&]
            {
                // A null start means now, and a stop of never leaves the stream running; the span
                // timed around this call is where the file's timeline begins, for DurationFits.
                released = m_preview.builder->ControlStream(&PIN_CATEGORY_CAPTURE, nullptr, nullptr, nullptr,
                                                            &never, 0, 0);
            });
        ASSERT_EQ(released, S_OK);
        std::this_thread::sleep_for(std::chrono::milliseconds(recordMs));
    }

    std::shared_ptr<VirtualCamera> m_camera;
    std::shared_ptr<VirtualMicrophone> m_microphone;
    testing_support::TempDir m_dir;
    std::string m_file;
    PreviewGraph m_preview;
    ComPtr<IBaseFilter> m_writer;
};
} // namespace

TEST_F(RecordingTest, RecordsWmvWithTheProfilesSizeRateAndDuration)
{
    // Held 1.5 s before the release, then recorded for 3 s; the stop is timed as well, so the
    // file's duration is judged between the two spans.
    ASSERT_NO_FATAL_FAILURE(Build(ProfileXml(640, 480, 100, 333667)));
    ASSERT_FALSE(HasFailure());
    const auto start = Record(1500, 3000);
    ASSERT_FALSE(HasFailure());
    // The preview goes on while the file is written.
    BYTE* dib = WaitForImage(m_preview.windowless.Get(), 2000);
    EXPECT_NE(dib, nullptr);
    CoTaskMemFree(dib);
    HRESULT stopped = E_FAIL;
    const auto stop = testing_support::Timed([&] { stopped = m_preview.control->Stop(); });
    ASSERT_EQ(stopped, S_OK);

    auto info = testing_support::ProbeMedia(m_file);
    ASSERT_TRUE(info.readable);
    const auto* video = info.Stream("video");
    const auto* audio = info.Stream("audio");
    ASSERT_NE(video, nullptr);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(video->codec, "wmv2");
    EXPECT_EQ(audio->codec, "wmav2");
    EXPECT_EQ(video->width, 640);
    EXPECT_EQ(video->height, 480);
    EXPECT_NEAR(video->frameRate, 29.97, 0.01);
    EXPECT_TRUE(testing_support::DurationFits(info, start, stop));
    int frames = 0;
    std::string errors;
    EXPECT_TRUE(testing_support::DecodesCleanly(m_file, &frames, &errors)) << errors;
    // Every frame written decodes; how many the camera delivered is the recording bin's test, which counts
    // them (a camera starved on a loaded machine delivers fewer than its rate).
    EXPECT_EQ(frames, static_cast<int>(info.videoTimes.size()));
}

TEST_F(RecordingTest, InterpolatedSizeIsScaledAndReducedRateKept)
{
    // No microphone, so the file must have no audio stream; the profile asks for 1280x960, larger
    // than either size the camera offers.
    ASSERT_NO_FATAL_FAILURE(Build(ProfileXml(1280, 960, 90, 666666), false));
    ASSERT_FALSE(HasFailure());
    const auto start = Record(300, 2000);
    ASSERT_FALSE(HasFailure());
    HRESULT stopped = E_FAIL;
    const auto stop = testing_support::Timed([&] { stopped = m_preview.control->Stop(); });
    ASSERT_EQ(stopped, S_OK);
    auto info = testing_support::ProbeMedia(m_file);
    const auto* video = info.Stream("video");
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(info.Stream("audio"), nullptr);
    EXPECT_EQ(video->width, 1280);
    EXPECT_EQ(video->height, 960);
    EXPECT_NEAR(video->frameRate, 15.0, 0.01);
    EXPECT_TRUE(testing_support::DurationFits(info, start, stop));
}

TEST_F(RecordingTest, UnpluggedCameraRaisesDeviceLostAndLeavesAPlayableFile)
{
    ASSERT_NO_FATAL_FAILURE(Build(ProfileXml(640, 480, 100, 333667)));
    ASSERT_FALSE(HasFailure());
    const auto start = Record(300, 2000);
    ASSERT_FALSE(HasFailure());
    LONG_PTR p1 = 0;
    LONG_PTR p2 = 0;
    bool lost = false;
    // The file ends with the camera: between the unplugging and the news of it.
    const auto end = testing_support::Timed(
        [&]
        {
            // The unplugging and the wait are timed together, so the span brackets the moment the
            // file must end: after the unplugging and before EC_DEVICE_LOST arrives.
            m_camera->Unplug();
            lost = WaitForEvent(m_preview.events.Get(), EC_DEVICE_LOST, 5000, &p1, &p2);
        });
    ASSERT_TRUE(lost);
    // For EC_DEVICE_LOST, a second parameter of 0 reports the device as removed rather than as
    // available again.
    EXPECT_EQ(p2, 0);
    // Parameters of a received event belong to the caller and are freed with the event code they
    // came with.
    m_preview.events->FreeEventParams(EC_DEVICE_LOST, p1, p2);
    // The controller stops the recording on this event.
    ASSERT_EQ(m_preview.control->Stop(), S_OK);
    auto info = testing_support::ProbeMedia(m_file);
    ASSERT_TRUE(info.readable);
    EXPECT_TRUE(testing_support::DurationFits(info, start, end));
    int frames = 0;
    std::string errors;
    EXPECT_TRUE(testing_support::DecodesCleanly(m_file, &frames, &errors)) << errors;
    // About two seconds of recording must have put more than 45 decodable frames in the file
    // before the camera went.
    EXPECT_GT(frames, 45);
}

TEST_F(RecordingTest, FullDiskAbortsOnceWithDiskFullAndKeepsWhatWasWritten)
{
    // Bytes the hook will still let through. Each write is cut to what is left, and once the
    // budget reaches zero every write fails with ENOSPC, as on a full disk.
    std::atomic<long> budget{150000};
    platform::dshow::SetFileWriteHook(
        [&](int fd, const void* data, size_t size) -> ssize_t
        {
            long left = budget.load();
            if (left <= 0)
            {
                errno = ENOSPC;
                return -1;
            }
            // A write larger than the remainder is cut short: 4096 bytes asked with 1000 left
            // writes 1000 and leaves 0, so the file can never pass 150000 bytes.
            ssize_t written = ::write(fd, data, std::min<size_t>(size, static_cast<size_t>(left)));
            if (written > 0)
                budget -= written;
            return written;
        });
    ASSERT_NO_FATAL_FAILURE(Build(ProfileXml(640, 480, 100, 333667)));
    ASSERT_FALSE(HasFailure());
    // No recording time is needed after the release: the stream keeps running until the budget is
    // spent.
    Record(300, 0);
    LONG_PTR p1 = 0;
    LONG_PTR p2 = 0;
    // The refused write must surface as an abort carrying ERROR_DISK_FULL as an HRESULT; the
    // second wait then checks that no further abort follows within a second.
    ASSERT_TRUE(WaitForEvent(m_preview.events.Get(), EC_ERRORABORT, 10000, &p1, &p2));
    EXPECT_EQ(static_cast<HRESULT>(p1), HRESULT_FROM_WIN32(ERROR_DISK_FULL));
    m_preview.events->FreeEventParams(EC_ERRORABORT, p1, p2);
    EXPECT_FALSE(WaitForEvent(m_preview.events.Get(), EC_ERRORABORT, 1000, &p1, &p2));
    ASSERT_EQ(m_preview.control->Stop(), S_OK);
    EXPECT_LE(std::filesystem::file_size(m_file), 150000u);
    int frames = 0;
    std::string errors;
    // Its result is left unchecked because the file is cut mid-stream; what must hold is that
    // frames before the cut decode.
    testing_support::DecodesCleanly(m_file, &frames, &errors);
    EXPECT_GT(frames, 3) << errors;
}

TEST_F(RecordingTest, EncoderTakesTheRecordingSettings)
{
    ASSERT_NO_FATAL_FAILURE(Build(ProfileXml(640, 480, 100, 333667)));
    ASSERT_FALSE(HasFailure());
    ComPtr<IBaseFilter> encoder;
    ASSERT_EQ(m_preview.graph->FindFilterByName(L"WMV8DMO Encoder", encoder.Put()), S_OK);
    // The encoder's property bag takes settings by name and checks each VARIANT: an accepted
    // quality, a value refused as an invalid argument, and a wrong type refused as a type
    // mismatch.
    auto bag = encoder.As<IPropertyBag>(IID_IPropertyBag);
    ASSERT_TRUE(bag);
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_BOOL;
    value.boolVal = VARIANT_TRUE;
    EXPECT_EQ(bag->Write(L"_VBRENABLED", &value), S_OK);
    value.vt = VT_I4;
    value.lVal = 98;
    EXPECT_EQ(bag->Write(L"_VBRQUALITY", &value), S_OK);
    value.lVal = 101;
    EXPECT_EQ(bag->Write(L"_CRISP", &value), E_INVALIDARG);
    EXPECT_EQ(bag->Write(L"_VBRENABLED", &value), DISP_E_TYPEMISMATCH);
    VARIANT read;
    VariantInit(&read);
    // The refused writes leave the accepted quality of 98 in place.
    EXPECT_EQ(bag->Read(L"_VBRQUALITY", &read, nullptr), S_OK);
    EXPECT_EQ(read.vt, VT_I4);
    EXPECT_EQ(read.lVal, 98);

    auto object = encoder.As<IMediaObject>(IID_IMediaObject);
    AM_MEDIA_TYPE input{};
    // Works only because Build left the encoder's input connected after the probe; the output type
    // is that input type with its subtype switched to WMV2.
    ASSERT_EQ(object->GetInputCurrentType(0, &input), S_OK);
    CMediaType output(input);
    FreeMediaType(input);
    output.SetSubtype(&MEDIASUBTYPE_WMV2);
    EXPECT_EQ(object->SetOutputType(0, &output, 0), S_OK);
    DWORD size = 0;
    DWORD lookahead = 0;
    DWORD alignment = 0;
    EXPECT_EQ(object->GetInputSizeInfo(0, &size, &lookahead, &alignment), S_OK);
    EXPECT_EQ(object->GetOutputSizeInfo(0, &size, &alignment), S_OK);
    auto config = Pin(encoder.Get(), L"out0").As<IAMStreamConfig>(IID_IAMStreamConfig);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->SetFormat(&output), S_OK);
}

struct ProfileCase
{
    const char* name;
    std::wstring xml;
    HRESULT result;
};

class ProfileLoadTest : public testing::TestWithParam<ProfileCase>
{
};

TEST_P(ProfileLoadTest, LoadsOnlyCompleteProfiles)
{
    ComPtr<IWMProfileManager> manager;
    ASSERT_EQ(WMCreateProfileManager(manager.Put()), S_OK);
    ComPtr<IWMProfile> profile;
    EXPECT_EQ(manager->LoadProfileByData(GetParam().xml.c_str(), profile.Put()), GetParam().result);
    // A profile pointer must come back exactly when the load succeeds, so a failed load leaves no
    // partial profile behind.
    EXPECT_EQ(static_cast<bool>(profile), GetParam().result == S_OK);
    if (profile)
    {
        DWORD streams = 0;
        profile->GetStreamCount(&streams);
        // Every profile that loads must hold two streams.
        EXPECT_EQ(streams, 2u);
    }
}

// Each failing case spoils one part of an otherwise complete profile: a size of -1, a zero frame
// time, the XML cut after 900 characters, or a document that is no profile at all.
INSTANTIATE_TEST_SUITE_P(
    Profiles, ProfileLoadTest,
    testing::Values(ProfileCase{"Complete", ProfileXml(800, 600, 80, 333667), S_OK},
                    ProfileCase{"PlaceholderLeft", ProfileXml(-1, 600, 80, 333667), NS_E_INVALID_PROFILE},
                    ProfileCase{"ZeroFrameTime", ProfileXml(640, 480, 100, 0), NS_E_INVALID_PROFILE},
                    ProfileCase{"Truncated", ProfileXml(640, 480, 100, 333667).substr(0, 900),
                                NS_E_INVALID_PROFILE},
                    ProfileCase{"NotAProfile", L"<html><body/></html>", NS_E_INVALID_PROFILE}),
    [](const testing::TestParamInfo<ProfileCase>& info) { return info.param.name; });
