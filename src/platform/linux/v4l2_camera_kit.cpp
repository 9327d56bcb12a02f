// The camera kit over V4L2. libv4l2 converts what the device delivers
// (YUYV, MJPEG and others) into B,G,R rows, so every camera looks alike
// here. Streams are 640 x 480 (or what the driver makes of that) with mmap
// buffers; a frame wait is a poll with a short time-out, so a camera that
// stops delivering (unplugged) never holds the capture thread.
#include "platform/camera_kit.h"

#include "platform/logger.h"

#include <libv4l2.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <vector>

namespace {

constexpr int kWantedWidth = 640;
constexpr int kWantedHeight = 480;
constexpr unsigned kBufferCount = 4;

int xioctl(int fd, unsigned long request, void* arg)
{
    int r;
    do {
        r = v4l2_ioctl(fd, request, arg);
    } while (r == -1 && errno == EINTR);
    return r;
}

struct Mapped {
    void* start = MAP_FAILED;
    size_t length = 0;
};

struct Stream {
    int fd = -1;
    int width = 0;
    int height = 0;
    int bytesPerLine = 0;
    std::vector<Mapped> buffers;
};

struct Device {
    std::string path;
    std::string name;
    Stream stream;  // fd -1 while not set up
};

class V4l2CameraKit final : public CameraKit {
public:
    explicit V4l2CameraKit(std::string folder) : folder_(std::move(folder)) {}
    ~V4l2CameraKit() override
    {
        for (size_t i = 0; i < devices_.size(); ++i)
            stopDevice(static_cast<int>(i));
    }

    // While a device streams, its capture thread uses the list: it is kept
    // as it is, and scanned anew once every stream has stopped.
    int listDevices() override
    {
        for (const Device& d : devices_)
            if (d.stream.fd >= 0)
                return static_cast<int>(devices_.size());
        devices_.clear();
        for (const auto& [number, path] : videoNodes()) {
            if (devices_.size() >= static_cast<size_t>(kMaxDevices))
                break;
            std::string name;
            if (captureNode(path, name))
                devices_.push_back(Device{path, name, {}});
        }
        return static_cast<int>(devices_.size());
    }

    std::string deviceName(int i) override
    {
        if (i < 0 || i >= kMaxDevices || i >= static_cast<int>(devices_.size()))
            return std::string();
        return devices_[i].name;
    }

    bool setupDevice(int i) override
    {
        if (i < 0 || i >= static_cast<int>(devices_.size()))
            return false;
        stopDevice(i);
        Stream& s = devices_[i].stream;
        const std::string& path = devices_[i].path;
        s.fd = v4l2_open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (s.fd < 0) {
            logout("camera: cannot open %s: %s", path.c_str(), std::strerror(errno));
            return false;
        }
        if (!configure(s, path) || !startStream(s, path)) {
            stopDevice(i);
            return false;
        }
        return true;
    }

    int width(int i) override { return valid(i) ? devices_[i].stream.width : 0; }
    int height(int i) override { return valid(i) ? devices_[i].stream.height : 0; }

    bool isFrameNew(int i, int waitMs) override
    {
        if (!valid(i) || devices_[i].stream.fd < 0)
            return false;
        pollfd p{devices_[i].stream.fd, POLLIN, 0};
        const int r = ::poll(&p, 1, std::clamp(waitMs, 0, 100));
        return r > 0 && (p.revents & POLLIN);
    }

    bool getPixels(int i, uint8_t* bgr) override
    {
        if (!valid(i) || !bgr)
            return false;
        Stream& s = devices_[i].stream;
        if (s.fd < 0)
            return false;
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        if (xioctl(s.fd, VIDIOC_DQBUF, &buffer) != 0)
            return false;  // EAGAIN: none ready after all
        bool copied = false;
        if (buffer.index < s.buffers.size()) {
            const size_t row = static_cast<size_t>(s.width) * 3;
            const size_t needed = static_cast<size_t>(s.bytesPerLine) * (s.height - 1) + row;
            // bytesused 0: a driver that does not say; the mapping is checked instead.
            const bool whole = buffer.bytesused >= needed || buffer.bytesused == 0;
            if (whole && s.buffers[buffer.index].length >= needed) {
                const auto* from = static_cast<const uint8_t*>(s.buffers[buffer.index].start);
                for (int y = 0; y < s.height; ++y)
                    std::memcpy(bgr + y * row, from + static_cast<size_t>(y) * s.bytesPerLine, row);
                copied = true;
            }
        }
        xioctl(s.fd, VIDIOC_QBUF, &buffer);
        return copied;
    }

    void stopDevice(int i) override
    {
        if (!valid(i))
            return;
        Stream& s = devices_[i].stream;
        if (s.fd < 0)
            return;
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        xioctl(s.fd, VIDIOC_STREAMOFF, &type);
        for (Mapped& m : s.buffers)
            if (m.start != MAP_FAILED)
                v4l2_munmap(m.start, m.length);
        v4l2_close(s.fd);
        s = Stream{};
    }

private:
    bool valid(int i) const { return i >= 0 && i < static_cast<int>(devices_.size()); }

    // "videoN" entries of the folder in number order.
    std::vector<std::pair<int, std::string>> videoNodes() const
    {
        std::vector<std::pair<int, std::string>> nodes;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder_, error)) {
            const std::string name = entry.path().filename().string();
            if (name.size() <= 5 || name.compare(0, 5, "video") != 0)
                continue;
            const std::string digits = name.substr(5);
            if (digits.size() > 6 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
                continue;
            nodes.emplace_back(std::stoi(digits), entry.path().string());
        }
        std::sort(nodes.begin(), nodes.end());
        return nodes;
    }

    // A character device whose node captures video; its card name.
    static bool captureNode(const std::string& path, std::string& name)
    {
        struct stat st{};
        if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) {
            logout("camera: %s skipped: not a character device", path.c_str());
            return false;
        }
        const int fd = v4l2_open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            logout("camera: %s skipped: %s", path.c_str(), std::strerror(errno));
            return false;
        }
        v4l2_capability caps{};
        const bool queried = xioctl(fd, VIDIOC_QUERYCAP, &caps) == 0;
        v4l2_close(fd);
        if (!queried) {
            logout("camera: %s skipped: not a video device", path.c_str());
            return false;
        }
        const uint32_t own = (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
        if (!(own & V4L2_CAP_VIDEO_CAPTURE) || !(own & V4L2_CAP_STREAMING))
            return false;  // a metadata or output node of the same camera
        name.assign(reinterpret_cast<const char*>(caps.card), strnlen(reinterpret_cast<const char*>(caps.card),
                                                                      sizeof caps.card));
        return true;
    }

    static bool configure(Stream& s, const std::string& path)
    {
        v4l2_format format{};
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        format.fmt.pix.width = kWantedWidth;
        format.fmt.pix.height = kWantedHeight;
        format.fmt.pix.pixelformat = V4L2_PIX_FMT_BGR24;
        format.fmt.pix.field = V4L2_FIELD_ANY;
        if (xioctl(s.fd, VIDIOC_S_FMT, &format) != 0 || format.fmt.pix.pixelformat != V4L2_PIX_FMT_BGR24) {
            logout("camera: %s gives no B,G,R frames: %s", path.c_str(), std::strerror(errno));
            return false;
        }
        s.width = static_cast<int>(format.fmt.pix.width);
        s.height = static_cast<int>(format.fmt.pix.height);
        s.bytesPerLine = std::max(static_cast<int>(format.fmt.pix.bytesperline), s.width * 3);
        return s.width > 0 && s.height > 0;
    }

    static bool startStream(Stream& s, const std::string& path)
    {
        v4l2_requestbuffers request{};
        request.count = kBufferCount;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        if (xioctl(s.fd, VIDIOC_REQBUFS, &request) != 0 || request.count == 0) {
            logout("camera: %s has no stream buffers: %s", path.c_str(), std::strerror(errno));
            return false;
        }
        for (unsigned n = 0; n < request.count; ++n) {
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            buffer.index = n;
            if (xioctl(s.fd, VIDIOC_QUERYBUF, &buffer) != 0)
                return false;
            Mapped m;
            m.length = buffer.length;
            m.start = v4l2_mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, s.fd, buffer.m.offset);
            s.buffers.push_back(m);
            if (m.start == MAP_FAILED || xioctl(s.fd, VIDIOC_QBUF, &buffer) != 0)
                return false;
        }
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (xioctl(s.fd, VIDIOC_STREAMON, &type) != 0) {
            logout("camera: %s does not stream: %s", path.c_str(), std::strerror(errno));
            return false;
        }
        return true;
    }

    const std::string folder_;
    std::vector<Device> devices_;
};

}  // namespace

std::unique_ptr<CameraKit> makeV4l2CameraKit(const std::string& folder)
{
    return std::make_unique<V4l2CameraKit>(folder);
}
