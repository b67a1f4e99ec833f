// volken-show site: a static web site of the file areas, made from the
// installation as a run reads it and never writing into it.
#ifndef VOLKEN_TOOLS_SHOW_SITE_H_
#define VOLKEN_TOOLS_SHOW_SITE_H_

namespace volken::show {

// The usage lines of the command, for volken-show's own usage text.
extern const char kSiteUsage[];

// The command with the arguments after "site": 0 when the site was put in
// place, 1 for a bad command line or a configuration that cannot be read,
// 2 when the site could not be written (the old site then stays).
int SiteMain(int argc, char** argv);

}  // namespace volken::show

#endif  // VOLKEN_TOOLS_SHOW_SITE_H_
