#pragma once
// The program's profile and deployment facts as the dispatcher reads them:
// settings by section and key (absent keys read as the profile's defaults),
// the documents folder and the product's edition id. Any thread.
#include <string>

namespace components {

class Profile {
public:
    virtual ~Profile() = default;
    virtual int getInt(const std::string& section, const std::string& key) = 0;
    virtual std::string getString(const std::string& section, const std::string& key) = 0;
    virtual bool setString(const std::string& section, const std::string& key, const std::string& value) = 0;
    // The documents folder, created when missing; "" when there is none.
    virtual std::string docDir() = 0;
    // The product descriptor's edition id ("rqe", ...).
    virtual std::string editionId() = 0;
};

}  // namespace components
