#pragma once
// The URL needs of the deriver, kept behind one small interface: parse an
// absolute URL, read its parts, drop its fragment or replace its query, and
// application/x-www-form-urlencoded pairs.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vitrin::url {

class Url {
 public:
  // An absolute URL without a base; none when it does not parse.
  static std::optional<Url> parse(std::string_view text);

  const std::string& href() const { return href_; }
  const std::string& scheme() const { return scheme_; }
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  bool has_password() const { return has_password_; }
  bool has_host() const { return has_host_; }
  // Lower-case domain, dotted IPv4 or bracketed IPv6, without the port.
  const std::string& host() const { return host_; }
  const std::string& path() const { return path_; }
  // Without the leading "?" / "#"; absent differs from empty.
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }

  void clear_fragment();
  void set_query(std::optional<std::string> query);

 private:
  void rebuild();
  std::string scheme_, username_, password_, host_, path_, href_;
  std::optional<std::string> port_;
  bool has_password_ = false;
  bool has_host_ = false;
  std::optional<std::string> query_, fragment_;
};

using FormPairs = std::vector<std::pair<std::string, std::string>>;
FormPairs parse_form(std::string_view query);
std::string serialize_form(const FormPairs& pairs);

}  // namespace vitrin::url
