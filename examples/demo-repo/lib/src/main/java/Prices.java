public final class Prices {
  public static String format(long cents) {
    return org.apache.commons.lang.StringUtils.leftPad(Long.toString(cents), 8);
  }
}
