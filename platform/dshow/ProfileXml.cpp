/*
 * Parses a profile's XML into a Profile. Reader turns the text into a tree of Element nodes, and
 * ParseProfileXml then walks the root's streamconfig children, handing each one to ReadAudio or
 * ReadVideo by its major type. Child and Number accept a null element, so a missing branch simply
 * makes the lookup fail. Malformed markup, an unknown stream type, a duplicate stream or an
 * out-of-range value rejects the whole document, and the caller's Profile is written only on
 * success.
 */
#include "ProfileXml.h"

#include "platform/win/AsciiCase.h"

#include <cctype>
#include <cstdlib>
#include <map>
#include <vector>

namespace platform::dshow
{
namespace
{
// Element names keep their case, attribute names are stored lowered, and a repeated attribute
// keeps its last value.
struct Element
{
    std::string name;
    std::map<std::string, std::string> attributes;
    std::vector<Element> children;
};

/// A small reader for the element-and-attribute XML of profiles: no text content, entities or
/// namespaces are needed there.
class Reader
{
public:
    // Holds a reference to `text`, which must outlive the reader.
    explicit Reader(const std::string& text) : m_text(text) {}

    bool ReadDocument(Element* root)
    {
        SkipMisc();
        if (!ReadElement(root))
            return false;
        SkipMisc();
        // After the root, only space, comments and processing instructions may follow; anything
        // else fails the document.
        return m_pos == m_text.size();
    }

private:
    void SkipSpace()
    {
        while (m_pos < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_pos])))
            ++m_pos;
    }
    void SkipMisc()
    {
        for (;;)
        {
            SkipSpace();
            // An unterminated comment or instruction swallows the rest of the text, so the element
            // that follows then fails to read.
            if (m_text.compare(m_pos, 4, "<!--") == 0)
            {
                auto end = m_text.find("-->", m_pos + 4);
                m_pos = end == std::string::npos ? m_text.size() : end + 3;
            }
            else if (m_text.compare(m_pos, 2, "<?") == 0)
            {
                auto end = m_text.find("?>", m_pos + 2);
                m_pos = end == std::string::npos ? m_text.size() : end + 2;
            }
            else
                return;
        }
    }
    bool ReadName(std::string* name)
    {
        size_t start = m_pos;
        // Names may hold letters, digits and the characters _ - : and .; an empty name fails the
        // caller.
        while (m_pos < m_text.size() &&
               (std::isalnum(static_cast<unsigned char>(m_text[m_pos])) || m_text[m_pos] == '_' ||
                m_text[m_pos] == '-' || m_text[m_pos] == ':' || m_text[m_pos] == '.'))
            ++m_pos;
        *name = m_text.substr(start, m_pos - start);
        return !name->empty();
    }
    bool ReadElement(Element* element, int depth = 0)
    {
        // Nesting deeper than 32 levels below the root fails, which bounds the recursion.
        if (depth > 32 || m_pos >= m_text.size() || m_text[m_pos] != '<')
            return false;
        ++m_pos;
        if (!ReadName(&element->name))
            return false;
        for (;;)
        {
            SkipSpace();
            if (m_pos >= m_text.size())
                return false;
            // A self-closing tag ends the element with no children.
            if (m_text.compare(m_pos, 2, "/>") == 0)
            {
                m_pos += 2;
                return true;
            }
            if (m_text[m_pos] == '>')
            {
                ++m_pos;
                break;
            }
            std::string attribute;
            if (!ReadName(&attribute))
                return false;
            SkipSpace();
            if (m_pos >= m_text.size() || m_text[m_pos] != '=')
                return false;
            ++m_pos;
            SkipSpace();
            if (m_pos >= m_text.size() || (m_text[m_pos] != '"' && m_text[m_pos] != '\''))
                return false;
            // Either quote may delimit a value, which runs to the next matching quote and is kept
            // raw, with no entity decoded.
            char quote = m_text[m_pos++];
            auto end = m_text.find(quote, m_pos);
            if (end == std::string::npos)
                return false;
            element->attributes[Lower(attribute)] = m_text.substr(m_pos, end - m_pos);
            m_pos = end + 1;
        }
        for (;;)
        {
            SkipMisc();
            if (m_pos >= m_text.size())
                return false;
            if (m_text.compare(m_pos, 2, "</") == 0)
            {
                m_pos += 2;
                std::string closing;
                // The closing tag must repeat the opening name exactly, case included.
                if (!ReadName(&closing) || closing != element->name)
                    return false;
                SkipSpace();
                if (m_pos >= m_text.size() || m_text[m_pos] != '>')
                    return false;
                ++m_pos;
                return true;
            }
            // Text content is rejected: anything between tags other than space, comments or a
            // child element fails.
            if (m_text[m_pos] != '<')
                return false;
            element->children.emplace_back();
            if (!ReadElement(&element->children.back(), depth + 1))
                return false;
        }
    }
    static std::string Lower(std::string text) { return platform::AsciiLowered(std::move(text)); }

    const std::string& m_text;
    size_t m_pos = 0;
};

const Element* Child(const Element& parent, const char* name)
{
    for (const auto& child : parent.children)
        if (child.name == name)
            return &child;
    return nullptr;
}

// The whole attribute must parse as a base-10 integer: "42" passes, but "42k" and "" fail. strtoll
// allows leading space and a sign, and clamps values beyond the range of long long.
bool Number(const Element* element, const char* attribute, long long* value)
{
    if (!element)
        return false;
    auto it = element->attributes.find(attribute);
    if (it == element->attributes.end() || it->second.empty())
        return false;
    char* end = nullptr;
    long long n = std::strtoll(it->second.c_str(), &end, 10);
    if (!end || *end)
        return false;
    *value = n;
    return true;
}

// ASCII only, so GUID text is compared without regard to case.
std::string Upper(std::string text)
{
    for (char& c : text)
        c = platform::AsciiUpper(c);
    return text;
}

bool ReadAudio(const Element& config, AudioStream* audio)
{
    long long bitrate = 0;
    if (!Number(&config, "bitrate", &bitrate) || bitrate <= 0)
        return false;
    // The bit rate must be positive and is capped: 500000 becomes 320000.
    audio->bitrate = static_cast<int>(std::min<long long>(bitrate, 320000));
    const Element* type = Child(config, "wmmediatype");
    // The subtype must equal this exact GUID after upper-casing; a missing subtype attribute
    // compares as empty and fails.
    if (!type || Upper(type->attributes.count("subtype") ? type->attributes.at("subtype") : "") !=
                     "{00000161-0000-0010-8000-00AA00389B71}")
        return false;
    const Element* wave = Child(*type, "waveformatex");
    long long channels = 0;
    long long rate = 0;
    // A missing waveformatex element makes Number fail, as do channel counts outside 1–2 and rates
    // outside 8000–96000.
    if (!Number(wave, "nchannels", &channels) || !Number(wave, "nsamplespersec", &rate) || channels < 1 ||
        channels > 2 || rate < 8000 || rate > 96000)
        return false;
    audio->channels = static_cast<int>(channels);
    audio->sampleRate = static_cast<int>(rate);
    return true;
}

bool ReadVideo(const Element& config, VideoStream* video)
{
    long long value = 0;
    if (!Number(&config, "bitrate", &value) || value <= 0)
        return false;
    video->bitrate = static_cast<int>(std::min<long long>(value, 0x7FFFFFFF));
    // A missing or zero vbrenabled means a constant bit rate, and only then may vbrquality be
    // absent.
    video->vbr = Number(&config, "vbrenabled", &value) && value != 0;
    if (video->vbr)
    {
        if (!Number(&config, "vbrquality", &value) || value < 0 || value > 100)
            return false;
        video->quality = static_cast<int>(value);
    }
    // A missing or non-positive spacing leaves keyFrameSpacing as it was in `video`.
    if (Number(Child(config, "videomediaprops"), "maxkeyframespacing", &value) && value > 0)
        video->keyFrameSpacing = value;
    const Element* type = Child(config, "wmmediatype");
    const Element* info = type ? Child(*type, "videoinfoheader") : nullptr;
    const Element* bitmap = info ? Child(*info, "bitmapinfoheader") : nullptr;
    long long width = 0;
    long long height = 0;
    long long frameTime = 0;
    if (!Number(info, "avgtimeperframe", &frameTime) || !Number(bitmap, "biwidth", &width) ||
        !Number(bitmap, "biheight", &height))
        return false;
    // Height may be negative, down to -8192, and is stored as its size; width must be 1–8192.
    if (width <= 0 || height == 0 || frameTime <= 0 || width > 8192 || height > 8192 || height < -8192)
        return false;
    video->width = static_cast<int>(width);
    video->height = static_cast<int>(height < 0 ? -height : height);
    video->frameTime = frameTime;
    auto compression = bitmap->attributes.find("bicompression");
    video->compression = compression == bitmap->attributes.end() ? "" : Upper(compression->second);
    // The fields above are filled even when this compression check then fails; the caller drops
    // the stream in that case. The check ignores case, so "wmv2" passes.
    return video->compression == "WMV2";
}
} // namespace

bool ParseProfileXml(const std::string& xml, Profile* profile)
{
    Element root;
    // The root element must be named exactly profile.
    if (!Reader(xml).ReadDocument(&root) || root.name != "profile")
        return false;
    Profile result;
    auto name = root.attributes.find("name");
    result.name = name == root.attributes.end() ? "" : name->second;
    for (const auto& child : root.children)
    {
        // Other children of the root are ignored; only streamconfig elements are read.
        if (child.name != "streamconfig")
            continue;
        auto major = child.attributes.find("majortype");
        std::string type = major == child.attributes.end() ? "" : Upper(major->second);
        // Major types are compared after upper-casing; a streamconfig of any other type fails the
        // whole profile.
        if (type == "{73647561-0000-0010-8000-00AA00389B71}")
        {
            AudioStream audio;
            // A second stream of the same major type fails the profile.
            if (result.audio || !ReadAudio(child, &audio))
                return false;
            result.audio = audio;
        }
        else if (type == "{73646976-0000-0010-8000-00AA00389B71}")
        {
            VideoStream video;
            if (result.video || !ReadVideo(child, &video))
                return false;
            result.video = video;
        }
        else
            return false;
    }
    // A profile with neither stream fails. `profile` is written only here, after every check has
    // passed.
    if (!result.audio && !result.video)
        return false;
    *profile = std::move(result);
    return true;
}
} // namespace platform::dshow
