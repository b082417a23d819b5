// The production settings of this build. Each is written after its name, so the shipped library
// can be searched for the value it carries.
#ifndef QUORVANE_FISCAL_REVIEWED_RELEASE_DIGEST
#error "QUORVANE_FISCAL_REVIEWED_RELEASE_DIGEST comes from the build"
#endif
#ifndef QUORVANE_FISCAL_EXPECTED_IMPLEMENTATION_VERSION
#error "QUORVANE_FISCAL_EXPECTED_IMPLEMENTATION_VERSION comes from the build"
#endif

namespace pos {

extern const char kFiscalReviewedReleaseDigestSetting[];
const char kFiscalReviewedReleaseDigestSetting[] =
    "quorvane.fiscal.reviewed_release_digest=" QUORVANE_FISCAL_REVIEWED_RELEASE_DIGEST;

extern const char kFiscalExpectedImplementationSetting[];
const char kFiscalExpectedImplementationSetting[] =
    "quorvane.fiscal.expected_implementation=" QUORVANE_FISCAL_EXPECTED_IMPLEMENTATION_VERSION;

}  // namespace pos
