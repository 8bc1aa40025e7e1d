// Keeps the support library non-empty when no fixture source is present yet.
namespace oobe_test_support_anchor {
int anchor = 0;
}
