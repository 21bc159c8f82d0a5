public final class Shop {
  public static void main(String[] args) {
    System.out.println(Prices.format(1999));
  }
}
