/*
 * Checks the Windows Media sync reader and metadata editor layer against clips generated in a
 * temporary folder. The tests cover the order and media types of a file's outputs, which formats
 * open, a named pipe that is refused without blocking, the demuxing library being loaded only by
 * the first read, and the file-level duration attribute. MakeWmv maps audio before video, so
 * output 0 is audio and output 1 is video. Readers and editors are created per test through ComPtr
 * and released when it goes out of scope.
 */
#include "platform/wmformat/WmReader.h"

#include "platform/com/ComPtr.h"
#include "platform/win/CString.h"
#include "tests/kestavo/KestavoTestSupport.h"
#include "tests/support/LoadedLibraries.h"
#include "tests/support/NamedPipe.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using platform::com::ComPtr;
namespace fs = std::filesystem;

namespace
{
class WmReaderTest : public testing::Test
{
protected:
    // Converts a UTF-8 path to the wide string the COM calls take. The clip's name contains a
    // blank.
    std::wstring Wide(const fs::path& path) const { return platform::Utf8ToWide(path.string()); }

    /// A WMV with audio first and video second.
    fs::path MakeWmv()
    {
        const fs::path path = m_dir / "with audio.wmv";
        // The two generated inputs are a 1 s sine and a 1 s 160x120 test pattern at 10 frames per
        // second. The map order makes audio the first stream.
        kestavo_test::MakeClip(path,
                               {"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-f", "lavfi", "-i",
                                "testsrc=duration=1:size=160x120:rate=10"},
                               {"-map", "0:a", "-map", "1:v", "-c:a", "wmav2", "-c:v", "wmv2"});
        return path;
    }

    testing_support::TempDir m_dir;
};

TEST_F(WmReaderTest, OutputsDescribeTheStreamsInFileOrder)
{
    const fs::path file = MakeWmv();
    ComPtr<IWMSyncReader> reader;
    ASSERT_EQ(WMCreateSyncReader(nullptr, 0, reader.Put()), S_OK);
    ASSERT_EQ(reader->Open(Wide(file).c_str()), S_OK);
    // A second Open is refused with E_UNEXPECTED while a file is already open.
    EXPECT_EQ(reader->Open(Wide(file).c_str()), E_UNEXPECTED) << "one file at a time";
    DWORD outputs = 0;
    ASSERT_EQ(reader->GetOutputCount(&outputs), S_OK);
    ASSERT_EQ(outputs, 2u);

    ComPtr<IWMOutputMediaProps> audio;
    ASSERT_EQ(reader->GetOutputProps(0, audio.Put()), S_OK);
    GUID major{};
    audio->GetType(&major);
    EXPECT_EQ(major, MEDIATYPE_Audio);

    ComPtr<IWMOutputMediaProps> video;
    ASSERT_EQ(reader->GetOutputProps(1, video.Put()), S_OK);
    DWORD size = 0;
    // A null buffer asks only for the size: the media type structure followed by its video format
    // block.
    ASSERT_EQ(video->GetMediaType(nullptr, &size), S_OK);
    EXPECT_EQ(size, sizeof(WM_MEDIA_TYPE) + sizeof(VIDEOINFOHEADER));
    std::vector<BYTE> buffer(size);
    // One byte short of the needed size is refused with ASF_E_BUFFERTOOSMALL.
    DWORD tooSmall = size - 1;
    EXPECT_EQ(video->GetMediaType(reinterpret_cast<WM_MEDIA_TYPE*>(buffer.data()), &tooSmall),
              ASF_E_BUFFERTOOSMALL);
    ASSERT_EQ(video->GetMediaType(reinterpret_cast<WM_MEDIA_TYPE*>(buffer.data()), &size), S_OK);
    const auto* type = reinterpret_cast<const WM_MEDIA_TYPE*>(buffer.data());
    EXPECT_EQ(type->majortype, MEDIATYPE_Video);
    EXPECT_EQ(type->formattype, FORMAT_VideoInfo);
    EXPECT_EQ(type->subtype, FOURCCMap(MAKEFOURCC('W', 'M', 'V', '2')));
    // pbFormat points into the same buffer, just after the structure.
    ASSERT_EQ(type->pbFormat, buffer.data() + sizeof(WM_MEDIA_TYPE));
    VIDEOINFOHEADER info;
    std::memcpy(&info, type->pbFormat, sizeof info);
    EXPECT_EQ(info.bmiHeader.biWidth, 160);
    EXPECT_EQ(info.bmiHeader.biHeight, 120);
    // AvgTimePerFrame is in 100 ns units, so 10 frames per second gives 10^7 / 10 = 1000000.
    EXPECT_EQ(info.AvgTimePerFrame, 1000000);

    WORD audioStream = 0;
    WORD videoStream = 0;
    ASSERT_EQ(reader->GetStreamNumberForOutput(0, &audioStream), S_OK);
    ASSERT_EQ(reader->GetStreamNumberForOutput(1, &videoStream), S_OK);
    EXPECT_NE(audioStream, videoStream);
    EXPECT_EQ(reader->SetReadStreamSamples(videoStream, FALSE), S_OK);
    // Stream 99 does not exist, and output index 2 is one past the two outputs. Both are refused
    // with NS_E_INVALID_REQUEST.
    EXPECT_EQ(reader->SetReadStreamSamples(99, FALSE), NS_E_INVALID_REQUEST);
    ComPtr<IWMOutputMediaProps> none;
    EXPECT_EQ(reader->GetOutputProps(2, none.Put()), NS_E_INVALID_REQUEST);
    EXPECT_EQ(reader->Close(), S_OK);
}

TEST_F(WmReaderTest, TheDemuxingLibraryIsLoadedByTheFirstFileRead)
{
    const fs::path file = MakeWmv();
    // In a process of its own, where no earlier test has read a file.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // As in the Internet loading test, the child process starts with nothing loaded and exits 0
    // only if the library was unmapped before, the file opened, and the library was mapped after.
    EXPECT_EXIT(
        {
            const bool before = testing_support::IsMapped("libavformat.so");
            ComPtr<IWMSyncReader> reader;
            WMCreateSyncReader(nullptr, 0, reader.Put());
            const bool opened = reader && reader->Open(Wide(file).c_str()) == S_OK;
            const bool after = testing_support::IsMapped("libavformat.so");
            std::fprintf(stderr, "loaded before the read: %d, read: %d, loaded after: %d\n", before, opened,
                         after);
            std::exit(!before && opened && after ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(WmReaderTest, OnlyAsfFilesOpen)
{
    const fs::path mp4 = m_dir / "clip.mp4";
    kestavo_test::MakeClip(mp4, {"-f", "lavfi", "-i", "testsrc=duration=1:size=160x120:rate=10"},
                           {"-c:v", "mpeg4"});
    ComPtr<IWMSyncReader> reader;
    ASSERT_EQ(WMCreateSyncReader(nullptr, 0, reader.Put()), S_OK);
    // An MP4 is refused as an invalid input format, while a missing file is reported as not found.
    // The editor applies the same format check.
    EXPECT_EQ(reader->Open(Wide(mp4).c_str()), NS_E_INVALID_INPUT_FORMAT);
    EXPECT_EQ(reader->Open(Wide(m_dir / "missing.wmv").c_str()), NS_E_FILE_NOT_FOUND);
    ComPtr<IWMMetadataEditor> editor;
    ASSERT_EQ(WMCreateEditor(editor.Put()), S_OK);
    EXPECT_EQ(editor->Open(Wide(mp4).c_str()), NS_E_INVALID_INPUT_FORMAT);
}

TEST_F(WmReaderTest, ANamedPipeUnderAVideoNameIsRefusedAtOnce)
{
    // Opening a FIFO for reading waits for a writer that never comes: the user-interface thread would freeze.
    const fs::path pipe = m_dir / "something.wmv";
    ASSERT_TRUE(testing_support::MakeNamedPipe(pipe));
    HRESULT readerResult = E_FAIL;
    HRESULT editorResult = E_FAIL;
    // The results are captured by reference and checked once the helper has returned.
    EXPECT_TRUE(testing_support::ReturnsWithoutAWriter(pipe,
                                                       [&]
                                                       {
                                                           ComPtr<IWMSyncReader> reader;
                                                           ComPtr<IWMMetadataEditor> editor;
                                                           WMCreateSyncReader(nullptr, 0, reader.Put());
                                                           WMCreateEditor(editor.Put());
                                                           readerResult = reader->Open(Wide(pipe).c_str());
                                                           editorResult = editor->Open(Wide(pipe).c_str());
                                                       }))
        << "opening the pipe waited for a writer";
    // The named pipe is reported as not found by both the reader and the editor.
    EXPECT_EQ(readerResult, NS_E_FILE_NOT_FOUND);
    EXPECT_EQ(editorResult, NS_E_FILE_NOT_FOUND);
}

TEST_F(WmReaderTest, HeaderTellsThePlayTimeOfTheFileOnly)
{
    const fs::path file = MakeWmv();
    ComPtr<IWMMetadataEditor> editor;
    ASSERT_EQ(WMCreateEditor(editor.Put()), S_OK);
    ASSERT_EQ(editor->Open(Wide(file).c_str()), S_OK);
    const ComPtr<IWMHeaderInfo> header = editor.As<IWMHeaderInfo>(IID_IWMHeaderInfo);
    ASSERT_TRUE(header);

    WORD stream = 0;
    WMT_ATTR_DATATYPE type = WMT_TYPE_DWORD;
    WORD length = 0;
    // Stream 0 asks about the file as a whole. A null value buffer returns only the type and
    // length.
    ASSERT_EQ(header->GetAttributeByName(&stream, g_wszWMDuration, &type, nullptr, &length), S_OK);
    EXPECT_EQ(type, WMT_TYPE_QWORD);
    ASSERT_EQ(length, 8);
    ULONGLONG duration = 0;
    // A 4-byte buffer is too small for the 8-byte QWORD.
    WORD small = 4;
    EXPECT_EQ(header->GetAttributeByName(&stream, g_wszWMDuration, &type, reinterpret_cast<BYTE*>(&duration),
                                         &small),
              ASF_E_BUFFERTOOSMALL);
    ASSERT_EQ(header->GetAttributeByName(&stream, g_wszWMDuration, &type, reinterpret_cast<BYTE*>(&duration),
                                         &length),
              S_OK);
    // The duration is in 100 ns units, so dividing by 10^7 gives seconds, about 1 for the 1 s
    // clip.
    EXPECT_NEAR(static_cast<double>(duration) / 1e7, 1.0, 0.1);

    WORD videoStream = 1;
    // The duration exists only at file level, so asking stream 1 gives ASF_E_NOTFOUND. The clip
    // sets no Title, so that lookup also gives ASF_E_NOTFOUND.
    EXPECT_EQ(header->GetAttributeByName(&videoStream, g_wszWMDuration, &type, nullptr, &length),
              ASF_E_NOTFOUND);
    EXPECT_EQ(header->GetAttributeByName(&stream, L"Title", &type, nullptr, &length), ASF_E_NOTFOUND);
    EXPECT_EQ(editor->Close(), S_OK);
}
} // namespace
